// The end signals on POSIX: the handler, which cleans up what the state
// names with calls that are safe there, and the run's standard streams.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "publish_os/end_signals.h"
#include "publish_os/end_state_posix.h"

namespace publish_os {

volatile sig_atomic_t checker_group = 0;
int temporary_folder = -1;
char temporary_name[NAME_MAX + 1];
char temporary_pac_name[NAME_MAX + 1];
dev_t temporary_device = 0;
ino_t temporary_inode = 0;
volatile sig_atomic_t temporary_made = 0;

namespace {

const char* end_message = "";
int end_status = 1;

}  // namespace

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : kEndSignals) sigaddset(&signals, number);
  return signals;
}

void RemovePacNameOfTemporaryFile() {
  struct stat info;
  if (fstatat(temporary_folder, temporary_pac_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == temporary_device && info.st_ino == temporary_inode) {
    unlinkat(temporary_folder, temporary_pac_name, 0);
  }
}

// Only calls that are safe in a signal handler.
void EndNow(int) {
  if (checker_group > 0) kill(-checker_group, SIGKILL);
  if (temporary_made) {
    unlinkat(temporary_folder, temporary_name, 0);
    RemovePacNameOfTemporaryFile();
  }
  const ssize_t ignored = write(STDERR_FILENO, end_message, std::strlen(end_message));
  (void)ignored;
  _exit(end_status);
}

void OpenMissingStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the missing stream's.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != stream) close(null);
  }
}

void EndAtOnceOnSignals(const char* message, int status) {
  end_message = message;
  end_status = status;
  struct sigaction action = {};
  action.sa_handler = EndNow;
  sigfillset(&action.sa_mask);
  for (const int number : kEndSignals) {
    // A signal ignored from the start (nohup, a background job of a script)
    // stays ignored, as every shell leaves it.
    struct sigaction before = {};
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}

}  // namespace publish_os
