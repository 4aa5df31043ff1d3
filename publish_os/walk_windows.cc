// The walk on Windows, which has no calls relative to a folder: entries are
// reached by their names, within a folder held so that it can be neither
// renamed nor removed. No folder is checked: symbolic links need a
// privilege there, and the docs ask for a folder that only administrators
// may modify, since a junction needs none.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "publish_os/walk.h"
#include "publish_os/windows_calls.h"

namespace publish_os {
namespace {

// The absolute name of the folder `prefix` names, without a separator at
// its end unless it is a root.
std::string FullFolderName(const std::string& prefix) {
  const std::string name = FolderName(prefix);
  const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) ThrowLastError();
  std::string full(size, '\0');
  const DWORD got = GetFullPathNameA(name.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) ThrowLastError();
  full.resize(got);
  if (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  return full;
}

}  // namespace

std::string_view FolderSeparators() { return "\\/:"; }

HeldFolder WalkToFolder(const std::string& prefix) {
  // Without FILE_SHARE_DELETE, no one can rename or remove the folder while
  // it is held.
  const HANDLE handle = CreateFileA(FolderName(prefix).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    throw WindowsFailure(error);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    throw WindowsFailure(ERROR_DIRECTORY);
  }
  // Named before it is held, so that a failure leaves no handle open.
  std::string shown;
  try {
    shown = FullFolderName(prefix);
  } catch (const Failure&) {
    CloseHandle(handle);
    throw;
  }
  return HeldFolder(platform::File(DescriptorOf(handle, _O_RDONLY)), shown);
}

namespace {

// Opens `name` for reading when it is a file on disk; says what it is.
OpenedEntry OpenNamed(const std::string& name) {
  OpenedEntry opened;
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return opened;
    throw WindowsFailure(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    CloseHandle(handle);
    opened.kind = Kind::kOther;
    return opened;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    opened.kind = Kind::kFolder;
    return opened;
  }
  opened.kind = Kind::kFile;
  opened.file = platform::File(DescriptorOf(handle, _O_RDONLY | _O_BINARY));
  return opened;
}

}  // namespace

OpenedEntry OpenPac(const HeldFolder& folder, const std::string& name) {
  return OpenNamed(EntryName(folder, name));
}

OpenedEntry OpenInput(const std::string& name) { return OpenNamed(name); }

}  // namespace publish_os
