// The lock on POSIX: a file beside PAC of the running user's alone, held
// with flock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "publish_os/end_state_posix.h"
#include "publish_os/owners_posix.h"
#include "publish_os/posix_calls.h"
#include "publish_os/publish_lock.h"
#include "publish_os/run_names.h"

namespace publish_os {

namespace {

// Opens the lock file, made readable by its owner alone, so that no other
// user can open it, let alone hold its lock; one of root's left in a folder
// of the running user's is taken away first. A pipe planted under its name
// must not make the open wait.
int OpenLockFile(const HeldFolder& folder, const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    platform::File file(
        OpenAtRetried(folder.descriptor(), name.c_str(),
                      O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    const int open_error = errno;
    struct stat info;
    if (file.get() >= 0 && fstat(file.get(), &info) != 0) ThrowErrno();
    // Another name of it, or a mode that lets others open it, would let
    // another user hold its lock.
    if (file.get() >= 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        info.st_nlink == 1 && (info.st_mode & 077) == 0) {
      return file.Release();
    }
    struct stat folder_info;
    if (fstat(folder.descriptor(), &folder_info) != 0) ThrowErrno();
    const bool folder_is_mine = IsOwnFolderOfOneWriter(folder_info);
    if (file.get() >= 0 && !folder_is_mine) {
      const Reason reason = info.st_nlink > 1 ? Reason::kManyLinks : Reason::kForeignEntry;
      throw RiskIn(reason, info, Joined(folder.shown(), name));
    }
    if (file.get() < 0 && (open_error != EACCES || !folder_is_mine)) throw PosixFailure(open_error);
    if (attempt > 0 || unlinkat(folder.descriptor(), name.c_str(), 0) != 0) ThrowErrno();
  }
}

// True when the name of the lock still leads to the open `file`: a run
// that ended meanwhile removes it, and the next one makes a new one.
bool LockNameLeadsTo(const HeldFolder& folder, const std::string& name, int file) {
  struct stat named;
  struct stat open;
  return fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(file, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Wakes a wait for the lock when the alarm below goes off: interrupting
// flock is all it is for.
void WakeTheWait(int) {}

// An alarm from construction to its end, which interrupts a call that
// waits at `deadline`: the kernel holds a waiting run in line, and hands it
// the lock the moment the holder lets go, which no polling would.
class WaitAlarm {
 public:
  explicit WaitAlarm(std::chrono::steady_clock::time_point deadline) {
    struct sigaction wake = {};
    wake.sa_handler = WakeTheWait;  // no SA_RESTART: the wait must end
    sigemptyset(&wake.sa_mask);
    if (sigaction(SIGALRM, &wake, &before_) != 0) ThrowErrno();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    struct itimerval alarm = {};
    // Again each second after the first, in case a signal came between a
    // check of the time and the wait.
    alarm.it_interval.tv_sec = 1;
    alarm.it_value.tv_sec = static_cast<time_t>(std::max<long long>(left.count(), 1) / 1000000);
    alarm.it_value.tv_usec =
        static_cast<suseconds_t>(std::max<long long>(left.count(), 1) % 1000000);
    if (setitimer(ITIMER_REAL, &alarm, nullptr) != 0) {
      const int code = errno;
      sigaction(SIGALRM, &before_, nullptr);
      throw PosixFailure(code);
    }
  }
  ~WaitAlarm() {
    const struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before_, nullptr);
  }
  WaitAlarm(const WaitAlarm&) = delete;
  WaitAlarm& operator=(const WaitAlarm&) = delete;

 private:
  struct sigaction before_;
};

// Locks the open `file` by the deadline; fails with Kind::kBusy when
// another holds it all the while.
void LockBy(int file, std::chrono::steady_clock::time_point deadline) {
  const WaitAlarm alarm(deadline);
  for (;;) {
    if (flock(file, LOCK_EX) == 0) return;
    if (errno != EINTR) ThrowErrno();
    if (std::chrono::steady_clock::now() >= deadline) {
      Failure busy = PosixFailure(EWOULDBLOCK);
      busy.kind = Failure::Kind::kBusy;
      throw busy;
    }
  }
}

}  // namespace

PublishLock::PublishLock(const HeldFolder& folder, const std::string& pac_name,
                         std::chrono::seconds bound) {
  const std::string name = LockName(pac_name);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    platform::File file(OpenLockFile(folder, name));
    LockBy(file.get(), deadline);
    if (!LockNameLeadsTo(folder, name, file.get())) continue;
    EndSignalsBlocked blocked;
    lock_folder = folder.descriptor();
    std::memcpy(lock_name, name.c_str(), name.size() + 1);
    // The descriptor stays open, and the lock with it, until the run ends.
    file.Release();
    lock_held = 1;
    return;
  }
}

PublishLock::~PublishLock() {
  EndSignalsBlocked blocked;
  // Removed while it is still locked, so that a run waiting for it finds
  // its name gone and makes a new one.
  unlinkat(lock_folder, lock_name, 0);
  lock_held = 0;
}

}  // namespace publish_os
