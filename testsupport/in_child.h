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

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_IN_CHILD_H_
