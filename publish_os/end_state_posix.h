// What the end-signal handler needs to see of the run's resources: the
// checker's process group and the temporary file. The units that
// own them set it only while the end signals are blocked, so that the
// handler never sees half of a change.
#ifndef QUENVAR_PUBLISH_OS_END_STATE_POSIX_H_
#define QUENVAR_PUBLISH_OS_END_STATE_POSIX_H_

#include <limits.h>
#include <signal.h>
#include <sys/types.h>

namespace publish_os {

inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern volatile sig_atomic_t checker_group;  // the checker's process group, or 0
extern int temporary_folder;
extern char temporary_name[NAME_MAX + 1];
extern char temporary_pac_name[NAME_MAX + 1];
extern dev_t temporary_device;
extern ino_t temporary_inode;
extern volatile sig_atomic_t temporary_made;

sigset_t EndSignals();

// Blocks the end signals while it lives, for a step that the handler must
// see whole or not at all.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked() {
    const sigset_t signals = EndSignals();
    sigprocmask(SIG_BLOCK, &signals, &before_);
  }
  ~EndSignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

// Removes PAC's name when it has become another name of the temporary
// file, as someone who may add to a sticky folder can make it while PAC is
// missing. Only calls that are safe in a signal handler.
void RemovePacNameOfTemporaryFile();

// The handler of the end signals.
void EndNow(int);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_END_STATE_POSIX_H_
