// The lock on POSIX: flock on PAC's folder itself, through a descriptor of
// the run's own, so that there is no file to plant, to clash with or to
// leave behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "publish_os/posix_calls.h"
#include "publish_os/publish_lock.h"

namespace publish_os {

namespace {

// The descriptor whose open file description holds the lock, or -1.
int lock_folder = -1;

// Opens the held folder anew, so that the lock belongs to an open file
// description of this run's alone: flock locks those, and a second run's
// open of the folder is another, which waits for it.
int OpenFolderAgain(const HeldFolder& folder) {
  platform::File again(
      OpenAtRetried(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!again.is_open()) ThrowErrno();
  struct stat held;
  struct stat opened;
  if (fstat(folder.descriptor(), &held) != 0 || fstat(again.get(), &opened) != 0) ThrowErrno();
  if (held.st_dev != opened.st_dev || held.st_ino != opened.st_ino) {
    throw Failure{"the folder was replaced while it was opened"};
  }
  return again.Release();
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

PublishLock::PublishLock(const HeldFolder& folder, const std::string& /*pac_name*/,
                         std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  platform::File locked(OpenFolderAgain(folder));
  LockBy(locked.get(), deadline);
  // Kept open, and the lock with it, until the run ends; the kernel lets
  // go of it however the run ends.
  lock_folder = locked.Release();
}

PublishLock::~PublishLock() {
  // The close lets go of the lock whatever it reports: a folder's
  // descriptor has no written data whose loss it could tell of.
  close(lock_folder);
  lock_folder = -1;
}

}  // namespace publish_os
