// Helpers that every Windows unit of the publisher's system layer shares:
// the system's words for a failed call, handles and descriptors, and names.
#ifndef QUENVAR_PUBLISH_OS_WINDOWS_CALLS_H_
#define QUENVAR_PUBLISH_OS_WINDOWS_CALLS_H_

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "publish_os/failure.h"
#include "publish_os/walk.h"

namespace publish_os {

// The system's words for `code`, as a Failure to throw at the call.
inline Failure WindowsFailure(DWORD code) {
  return Failure{platform::ErrorWords(static_cast<int>(code))};
}

[[noreturn]] inline void ThrowLastError() { throw WindowsFailure(GetLastError()); }

inline HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

// A descriptor for a handle, closing the handle when none can be had.
inline int DescriptorOf(HANDLE handle, int flags) {
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (file < 0) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    throw WindowsFailure(error);
  }
  return file;
}

inline std::string FolderName(const std::string& prefix) { return prefix.empty() ? "." : prefix; }

// The name by which the entry `name` of the held folder is reached.
inline std::string EntryName(const HeldFolder& folder, const std::string& name) {
  const std::string& shown = folder.shown();
  const bool ends_in_separator = !shown.empty() && (shown.back() == '\\' || shown.back() == '/');
  return shown + (ends_in_separator ? "" : "\\") + name;
}

// `name` in the system's wide characters, from the ANSI code page.
inline std::wstring Wide(const std::string& name) {
  const int size =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0 && !name.empty()) ThrowLastError();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
  return wide;
}

// The full NT name of `name`, which renaming an open file takes.
inline std::wstring NtName(const std::string& name) {
  const std::wstring wide = Wide(name);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) ThrowLastError();
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) ThrowLastError();
  full.resize(got);
  return L"\\??\\" + full;
}

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_WINDOWS_CALLS_H_
