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

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : descriptor_(other.descriptor_), shown_(std::move(other.shown_)) {
  other.descriptor_ = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) _close(descriptor_);
    descriptor_ = other.descriptor_;
    shown_ = std::move(other.shown_);
    other.descriptor_ = -1;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (descriptor_ >= 0) _close(descriptor_);
}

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
  // Its entries are reached by the name as typed.
  return HeldFolder(DescriptorOf(handle, _O_RDONLY), prefix);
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
  opened.file = DescriptorOf(handle, _O_RDONLY | _O_BINARY);
  return opened;
}

}  // namespace

OpenedEntry OpenPac(const HeldFolder& folder, const std::string& name) {
  return OpenNamed(PrefixOf(folder) + name);
}

OpenedEntry OpenInput(const std::string& name) { return OpenNamed(name); }

}  // namespace publish_os
