// Runs a call of the test's own in a child process, so that a call that
// hangs or crashes fails its test instead of stopping the test program, and
// so that what the call changes in its process (the current folder, signal
// handlers, its end) stays there. POSIX only. A program is started through
// spawn.h instead; this runs a function of the test, forked.
#ifndef QUENVAR_TESTSUPPORT_IN_CHILD_H_
#define QUENVAR_TESTSUPPORT_IN_CHILD_H_

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// The text that `call` returns, run in a forked child of the test process.
// When it has not returned within `limit`, the child is killed and the text
// says so; so it does when the call throws or the child dies. The call must
// not use gtest's assertions, which the child cannot report.
std::string OutcomeInChild(const std::function<std::string()>& call,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));

// How a child that ran a call ended, and what it wrote to standard error.
struct ChildEnding {
  bool timed_out = false;  // killed, with its group, at the limit
  int exit_status = -1;    // or -1 when it did not exit normally
  int end_signal = 0;      // the signal that ended it, or 0
  std::string err;
};

// Runs `run` in a forked child of the test process that leads a process
// group of its own and dumps no core: for a call that ends its process, by
// a signal or an exit. The child exits with status 0 when `run` returns and
// 1 when it throws. Like OutcomeInChild's call, `run` must not use gtest's
// assertions.
ChildEnding EndingInChild(const std::function<void()>& run,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_IN_CHILD_H_
