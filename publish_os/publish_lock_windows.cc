// The lock on Windows: a hidden file beside PAC under the run's own mark,
// made with an access list that lets its owner alone open it, held open
// without sharing, and removed when its handle closes, however the run
// ends.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "publish_os/owners_windows.h"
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

// A security descriptor that makes this process's user the owner of what
// is made with it, and lets that owner alone open it; inherited entries
// are kept out, since the access list is protected.
class OwnerAlone {
 public:
  explicit OwnerAlone(const OwnOwners& own) {
    if (own.user.empty()) throw WindowsFailure(ERROR_NO_TOKEN);
    const PSID user = reinterpret_cast<const TOKEN_USER*>(own.user.data())->User.Sid;
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    list_.resize(size);
    const PACL list = reinterpret_cast<PACL>(list_.data());
    if (!InitializeAcl(list, size, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor_, user, FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      ThrowLastError();
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  OwnerAlone(const OwnerAlone&) = delete;
  OwnerAlone& operator=(const OwnerAlone&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<char> list_;
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

// Makes the lock file at `path`, which must not exist yet. No sharing: a
// second run's open fails until this handle is closed, and with it the
// file goes.
HANDLE CreateLockFile(const std::string& path, OwnerAlone& security) {
  return CreateFileA(path.c_str(), GENERIC_READ | DELETE, 0, security.attributes(), CREATE_NEW,
                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Opens what has the lock's name already, sharing nothing, so that the
// open fails while a run holds it; a folder or a link is opened as itself.
HANDLE OpenTakenName(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// True when the open `file` is a lock file that a run of this program left
// when its machine stopped before the handle closed: a regular file of one
// name, owned by one of this process's owners.
bool IsLeftLockFile(HANDLE file, const OwnOwners& own) {
  BY_HANDLE_FILE_INFORMATION info;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool left =
      GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1 &&
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) == ERROR_SUCCESS &&
      owner != nullptr && own.Include(owner);
  if (descriptor != nullptr) LocalFree(descriptor);
  return left;
}

// Takes over the open lock file `file` that a run left at `path`, to be
// removed when its handle closes, as one this run made would be; refuses
// anything else under the name, and leaves it as it is.
HANDLE TakeOverLeft(HANDLE file, const std::string& path, const OwnOwners& own) {
  if (!IsLeftLockFile(file, own)) {
    CloseHandle(file);
    throw Failure{path +
                  " is no lock file of this program's, and is left as it is: remove it before "
                  "publishing there"};
  }
  FILE_DISPOSITION_INFO removal = {};
  removal.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &removal, sizeof removal)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    throw WindowsFailure(error);
  }
  return file;
}

}  // namespace

PublishLock::PublishLock(const HeldFolder& folder, const std::string& pac_name,
                         std::chrono::seconds bound) {
  const std::string path = EntryName(folder, LockName(pac_name));
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const OwnOwners own;
  OwnerAlone security(own);
  for (int denied = 0;;) {
    const HANDLE made = CreateLockFile(path, security);
    if (made != INVALID_HANDLE_VALUE) {
      lock_handle = made;
      return;
    }
    DWORD error = GetLastError();
    // Denied: a lock on its way out, or something else under the name.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        error == ERROR_ACCESS_DENIED) {
      const HANDLE taken = OpenTakenName(path);
      if (taken != INVALID_HANDLE_VALUE) {
        lock_handle = TakeOverLeft(taken, path, own);
        return;
      }
      error = GetLastError();
      // Gone meanwhile: made anew at once.
      if (error == ERROR_FILE_NOT_FOUND) continue;
    }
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
