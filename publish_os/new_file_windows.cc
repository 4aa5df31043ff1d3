// The run's temporary file on Windows: made without sharing its removal,
// given PAC's access list and attributes, and moved onto PAC by handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "publish_os/end_state_windows.h"
#include "publish_os/new_file.h"
#include "publish_os/owners_windows.h"
#include "publish_os/run_names.h"
#include "publish_os/windows_calls.h"

namespace publish_os {

namespace {

// An hour in the 100-nanosecond steps of a FILETIME.
constexpr std::uint64_t kLeftForSteps = std::uint64_t{60} * 60 * 10000000;

std::uint64_t StepsOf(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Removes `path` when the open file there is a regular file of this
// process's owner, of one name alone, unchanged since `before`.
void RemoveWhenLeft(const std::string& path, std::uint64_t before, const OwnOwners& own) {
  // Shares nothing, so that nothing can change while it is judged; a file
  // that someone has open is no file that a killed run left.
  const HANDLE handle = CreateFileA(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool left =
      GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1 && StepsOf(info.ftLastWriteTime) < before &&
      GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) == ERROR_SUCCESS &&
      owner != nullptr && own.Include(owner);
  if (descriptor != nullptr) LocalFree(descriptor);
  if (left) {
    FILE_DISPOSITION_INFO removal = {};
    removal.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &removal, sizeof removal);
  }
  CloseHandle(handle);
}

}  // namespace

void RemoveLeftTemporaryFiles(const HeldFolder& folder, const std::string& pac_name) {
  const std::string stem = TemporaryStem(pac_name);
  const OwnOwners own;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t before = StepsOf(now) - kLeftForSteps;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(EntryName(folder, stem + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    if (IsTemporaryName(found.cFileName, stem)) names.emplace_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  for (const std::string& name : names) RemoveWhenLeft(EntryName(folder, name), before, own);
}

namespace {

// What tells the run's temporary file from every other file.
platform::FileIdentity temporary_id;

}  // namespace

NewFile::NewFile(const HeldFolder& folder, const std::string& name, const std::string& pac_name,
                 std::string shown)
    : folder_(folder), name_(name), pac_name_(pac_name), shown_(std::move(shown)) {
  const std::string path = EntryName(folder, name);
  if (path.size() >= sizeof temporary_path) throw WindowsFailure(ERROR_FILENAME_EXCED_RANGE);
  // Shared for reading alone: while it is open no one else can write,
  // rename or remove it, and a checker can still read it by its name.
  EndLock locked;
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Failure failure = WindowsFailure(error);
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      failure.kind = Failure::Kind::kNameTaken;
    }
    throw failure;
  }
  file_ = platform::File(DescriptorOf(handle, _O_RDWR | _O_BINARY));
  const std::optional<platform::FileIdentity> id = platform::IdentityOf(file_.get());
  if (!id) {
    const DWORD error = GetLastError();
    file_.Close();
    DeleteFileA(path.c_str());
    throw WindowsFailure(error);
  }
  std::memcpy(temporary_path, path.c_str(), path.size() + 1);
  temporary_id = *id;
  temporary_handle = handle;
  temporary_made = true;
}

NewFile::~NewFile() {
  EndLock locked;
  file_.Close();
  temporary_handle = INVALID_HANDLE_VALUE;
  if (!placed_ && temporary_made) DeleteFileA(temporary_path);
  temporary_made = false;
}

NewFile::Standing NewFile::Check() const {
  // Open without sharing its removal, it cannot have been replaced; a hard
  // link needs no such share.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(file_.get()), &info) || info.nNumberOfLinks != 1) {
    return Standing::kLinked;
  }
  return Standing::kAlone;
}

// Kept open until the move: see Replace.
void NewFile::EndWriting() {}

std::optional<Failure> NewFile::Replace() {
  // An end that has begun already is let finish: the run is over.
  if (InterlockedCompareExchange(&end_phase, kHeld, kEndsAtOnce) == kEnding) Sleep(INFINITE);
  // The move needs a handle that may remove the file, which the checker's
  // reading handle could not have shared; this one shares nothing, and is
  // opened at once after the first is closed. What it opens must be the
  // file this run wrote.
  {
    EndLock locked;
    file_.Close();
    temporary_handle = INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = CreateFileA(temporary_path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  const int moved = DescriptorOf(handle, _O_RDONLY);
  if (!(platform::IdentityOf(moved) == temporary_id)) {
    _close(moved);
    throw Failure{"it was replaced by something else meanwhile"};
  }
  const std::wstring target = NtName(EntryName(folder_, pac_name_));
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<char> room(sizeof(FILE_RENAME_INFO) + bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, target.data(), bytes);
  // One rename: a reader finds the old file or the new one under the name,
  // never none.
  if (!SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                  static_cast<DWORD>(room.size()))) {
    const DWORD error = GetLastError();
    _close(moved);
    throw WindowsFailure(error);
  }
  _close(moved);
  EndLock locked;
  placed_ = true;
  temporary_made = false;
  // NTFS journals the rename itself: there is no folder to flush.
  return std::nullopt;
}

namespace {

// The attributes that tell how a file is to be shown and kept, not what
// may be done with it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives `made` the access control list of `old`: its own entries, and
// whether it inherits from the folder.
void TakeOverAccessList(HANDLE made, HANDLE old) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &list, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) throw WindowsFailure(got);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool is_protected = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                            (control & SE_DACL_PROTECTED) != 0;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD result = SetSecurityInfo(made, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) throw WindowsFailure(result);
}

void TakeOverAttributes(HANDLE made, HANDLE old) {
  FILE_BASIC_INFO was = {};
  if (!GetFileInformationByHandleEx(old, FileBasicInfo, &was, sizeof was)) ThrowLastError();
  // Times of 0 are left as they are.
  FILE_BASIC_INFO is = {};
  is.FileAttributes = was.FileAttributes & kKeptAttributes;
  if (is.FileAttributes == 0) is.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(made, FileBasicInfo, &is, sizeof is)) ThrowLastError();
}

}  // namespace

void NewFile::TakeOverAccess(const platform::File& old) {
  if (!old.is_open()) return;
  try {
    TakeOverAccessList(HandleOf(file_.get()), HandleOf(old.get()));
    TakeOverAttributes(HandleOf(file_.get()), HandleOf(old.get()));
  } catch (Failure& failure) {
    failure.kind = Failure::Kind::kMode;
    throw;
  }
}

void NewFile::Flush() {
  const HANDLE handle = HandleOf(file_.get());
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) ThrowLastError();
}

void NewFile::Rewind() {
  if (!platform::Rewind(file_.get())) ThrowLastError();
}

}  // namespace publish_os
