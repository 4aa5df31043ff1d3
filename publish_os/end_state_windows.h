// What the end-event handler needs to see of the run's resources: the
// checker's job and process, the temporary file and the checker's list.
//
// The handler runs on a thread of its own and takes the lock for good, so
// the run's thread changes these only while it holds the lock: the handler
// sees each change whole or not at all, and the run stops at its next
// change once the handler has begun.
#ifndef QUENVAR_PUBLISH_OS_END_STATE_WINDOWS_H_
#define QUENVAR_PUBLISH_OS_END_STATE_WINDOWS_H_

#include <windows.h>

namespace publish_os {

extern SRWLOCK end_lock;
extern HANDLE temporary_handle;
extern char temporary_path[32768];
extern bool temporary_made;
extern HANDLE checker_job;
extern HANDLE checker_process;
extern HANDLE list_handle;
extern char list_path[32768];
extern bool list_made;

// Whether an end event ends the run at once (EndAtOnceOnSignals) and, once
// it has, whether that end or the hold before the move came first.
constexpr LONG kEndsAsUsual = 0;
constexpr LONG kEndsAtOnce = 1;
constexpr LONG kEnding = 2;
constexpr LONG kHeld = 3;
extern volatile LONG end_phase;

// Holds the lock while it lives.
class EndLock {
 public:
  EndLock() { AcquireSRWLockExclusive(&end_lock); }
  ~EndLock() { ReleaseSRWLockExclusive(&end_lock); }
  EndLock(const EndLock&) = delete;
  EndLock& operator=(const EndLock&) = delete;
};

// Tells the handler that the checker has ended.
void ForgetChecker();

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_END_STATE_WINDOWS_H_
