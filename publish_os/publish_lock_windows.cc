// The lock on Windows: a file beside PAC that no one else may open while a
// run holds it, removed when its handle closes.
#include <windows.h>

#include <chrono>

#include "publish_os/publish_lock.h"
#include "publish_os/run_names.h"
#include "publish_os/windows_calls.h"

namespace publish_os {

namespace {

// The lock file's handle, which no one else may open while it is held.
HANDLE lock_handle = INVALID_HANDLE_VALUE;

// How long a lock file that cannot be opened for want of rights is taken
// to be one on its way out, which cannot be opened either.
constexpr int kDeniedAttempts = 250;
constexpr DWORD kRetryMilliseconds = 20;

}  // namespace

PublishLock::PublishLock(const HeldFolder& folder, const std::string& pac_name,
                         std::chrono::seconds bound) {
  const std::string name = EntryName(folder, LockName(pac_name));
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (int denied = 0;;) {
    // No sharing: a second run's open fails until the first's handle is
    // closed, and with it the file goes.
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      lock_handle = handle;
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION &&
        (error != ERROR_ACCESS_DENIED || ++denied > kDeniedAttempts)) {
      throw WindowsFailure(error);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Failure busy = WindowsFailure(error);
      busy.kind = Failure::Kind::kBusy;
      throw busy;
    }
    Sleep(kRetryMilliseconds);
  }
}

PublishLock::~PublishLock() {
  if (lock_handle != INVALID_HANDLE_VALUE) CloseHandle(lock_handle);
  lock_handle = INVALID_HANDLE_VALUE;
}

}  // namespace publish_os
