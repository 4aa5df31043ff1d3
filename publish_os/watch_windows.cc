// The watch on Windows: ReadDirectoryChangesW on each input's folder,
// overlapped, and an event that the console handler sets for an end,
// waited on together with WaitForMultipleObjects.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "publish_os/watch.h"
#include "publish_os/windows_calls.h"

namespace publish_os {
namespace {

// The changes that tell of a file written, moved, removed or given other
// access. Windows has no news of a file closed after writing.
constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                           FILE_NOTIFY_CHANGE_SECURITY;

// Set by the console handler, which runs on a thread of its own.
HANDLE end_event = nullptr;

BOOL WINAPI QueueEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  SetEvent(end_event);
  // The system ends a closed console's process once its handlers return:
  // this one waits, so that the publish in progress ends by itself first.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

// The folder part of `name` as a name to open ("." for none), and its own
// name.
std::pair<std::string, std::string> FolderAndName(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  if (cut == std::string::npos) return {".", name};
  std::string folder = name.substr(0, cut + 1);
  // "C:" alone is the current folder of drive C.
  if (folder.back() == ':') folder += '.';
  return {folder, name.substr(cut + 1)};
}

}  // namespace

struct EndQueue::Queue {
  HANDLE event = nullptr;
};

// One folder's handle, with its read of changes in flight.
struct WatchedFolder {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;  // set when changes have come
  OVERLAPPED read = {};
  std::wstring name;  // the watched file's own name
  alignas(DWORD) char changes[16 * 1024];

  ~WatchedFolder() {
    if (folder != INVALID_HANDLE_VALUE) {
      CancelIo(folder);
      // The cancelled read must end before its buffer goes.
      DWORD got = 0;
      GetOverlappedResult(folder, &read, &got, TRUE);
      CloseHandle(folder);
    }
    if (done != nullptr) CloseHandle(done);
  }

  // Asks for the next changes.
  void Arm() {
    ResetEvent(done);
    read = {};
    read.hEvent = done;
    if (!ReadDirectoryChangesW(folder, changes, sizeof changes, FALSE, kChanges, nullptr, &read,
                               nullptr)) {
      ThrowLastError();
    }
  }

  // True when the changes that came name the watched file.
  bool NamesTheFile(DWORD size) const {
    for (std::size_t at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
      const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(changes + at);
      const std::wstring changed(change->FileName, change->FileNameLength / sizeof(wchar_t));
      if (CompareStringOrdinal(changed.c_str(), static_cast<int>(changed.size()), name.c_str(),
                               static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
        return true;
      }
      if (change->NextEntryOffset == 0) break;
      at += change->NextEntryOffset;
    }
    return false;
  }
};

struct InputWatch::Folders {
  std::vector<std::unique_ptr<WatchedFolder>> folders;  // one for each file
};

EndQueue::EndQueue() : queue_(std::make_unique<Queue>()) {
  queue_->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (queue_->event == nullptr) ThrowLastError();
  end_event = queue_->event;
  if (!SetConsoleCtrlHandler(QueueEnd, TRUE)) ThrowLastError();
}

// The handler stays: an end that comes as the watch goes is still no cut.
EndQueue::~EndQueue() = default;

InputWatch::InputWatch(std::vector<std::string> files)
    : files_(std::move(files)), folders_(std::make_unique<Folders>()) {
  WatchFolders();
}

InputWatch::~InputWatch() = default;

void InputWatch::WatchFolders() {
  auto folders = std::make_unique<Folders>();
  for (const std::string& file : files_) {
    const auto [folder_name, name] = FolderAndName(file);
    auto folder = std::make_unique<WatchedFolder>();
    folder->name = Wide(name);
    folder->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (folder->done == nullptr) ThrowLastError();
    folder->folder =
        CreateFileA(folder_name.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder->folder == INVALID_HANDLE_VALUE) ThrowLastError();
    folder->Arm();
    folders->folders.push_back(std::move(folder));
  }
  folders_ = std::move(folders);
}

// Windows tells of each write, and of no close: there the settle time is
// what waits for a writer.
bool InputWatch::Writing() const { return false; }

InputWatch::Woken InputWatch::Next(const EndQueue& ends, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    DWORD left = INFINITE;
    if (wait.count() >= 0) {
      const auto rest =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = static_cast<DWORD>(std::max<long long>(rest, 0));
    }
    std::vector<HANDLE> waited = {ends.queue_->event};
    for (const auto& folder : folders_->folders) waited.push_back(folder->done);
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, left);
    if (woken == WAIT_FAILED) ThrowLastError();
    if (woken == WAIT_TIMEOUT) return Woken::kQuiet;
    if (woken == WAIT_OBJECT_0) return Woken::kEnd;
    WatchedFolder& folder = *folders_->folders[woken - WAIT_OBJECT_0 - 1];
    DWORD size = 0;
    // A read that failed (the folder went) or that came back empty (more
    // changes came than it could hold) may have lost changes.
    if (!GetOverlappedResult(folder.folder, &folder.read, &size, FALSE) || size == 0) {
      WatchFolders();
      return Woken::kRewatch;
    }
    const bool changed = folder.NamesTheFile(size);
    folder.Arm();
    if (changed) return Woken::kChanged;
  }
}

}  // namespace publish_os
