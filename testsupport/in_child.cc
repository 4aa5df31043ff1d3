#include "testsupport/in_child.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>

#include "testsupport/spawn.h"

namespace testsupport {
namespace {

// In the child: runs the call, writes what it gave to `report` and ends
// without running anything of the test program's own ending.
[[noreturn]] void RunAndReport(const std::function<std::string()>& call, int report) {
  std::string text;
  try {
    text = call();
  } catch (const std::exception& error) {
    text = std::string("threw: ") + error.what();
  } catch (...) {
    text = "threw something that is no std::exception";
  }
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t wrote = write(report, next, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) _exit(1);
    next += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  _exit(0);
}

}  // namespace

std::string OutcomeInChild(const std::function<std::string()>& call,
                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int ends[2];
  if (pipe(ends) != 0) return std::string("no pipe: ") + strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::string("no child: ") + strerror(errno);
  }
  if (pid == 0) {
    close(ends[0]);
    RunAndReport(call, ends[1]);
  }
  close(ends[1]);
  Child child;
  child.pid = pid;
  child.out_fd = ends[0];
  std::string text;
  std::string unused;
  const bool whole = CollectOutput(child, text, unused, deadline);
  const ChildEnd end = EndChild(pid, false, 0, deadline);
  if (!whole) {
    return "did not end within " + std::to_string(limit.count()) + " ms (it had said \"" + text +
           "\")";
  }
  if (end.exit_status != 0) {
    return "the child ended with status " + std::to_string(end.exit_status) + ", signal " +
           std::to_string(end.end_signal) + " (it had said \"" + text + "\")";
  }
  return text;
}

ChildEnding EndingInChild(const std::function<void()>& run, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ChildEnding ending;
  int ends[2];
  if (pipe(ends) != 0) {
    ending.err = std::string("no pipe: ") + strerror(errno);
    return ending;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    ending.err = std::string("no child: ") + strerror(errno);
    return ending;
  }
  if (pid == 0) {
    setpgid(0, 0);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    close(ends[0]);
    if (dup2(ends[1], STDERR_FILENO) < 0) _exit(2);
    close(ends[1]);
    try {
      run();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  // Its own group from here on, whichever of the two calls comes first.
  setpgid(pid, pid);
  close(ends[1]);
  Child child;
  child.pid = pid;
  child.err_fd = ends[0];
  std::string unused;
  ending.timed_out = !CollectOutput(child, unused, ending.err, deadline);
  const ChildEnd end = EndChild(pid, true, 0, deadline);
  ending.exit_status = end.exit_status;
  ending.end_signal = end.end_signal;
  return ending;
}

}  // namespace testsupport
