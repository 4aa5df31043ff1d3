#include "testsupport/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace testsupport {
namespace {

// Sets the limits that are not 0; false when one cannot be set.
bool SetLimits(const ChildLimits& limits) {
  const std::pair<int, std::uint64_t> wanted[] = {{RLIMIT_AS, limits.address_space_bytes},
                                                  {RLIMIT_FSIZE, limits.file_size_bytes}};
  for (const auto& [resource, bytes] : wanted) {
    const rlimit limit = {bytes, bytes};
    if (bytes != 0 && setrlimit(resource, &limit) != 0) return false;
  }
  return true;
}

// Runs in the forked child, which may only make async-signal-safe calls:
// `argv` is made before the fork.
[[noreturn]] void RunChild(char* const argv[], const std::string& folder, int out_fd, int err_fd,
                           const ChildLimits& limits) {
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
      chdir(folder.c_str()) != 0 || !SetLimits(limits)) {
    _exit(127);
  }
  // The program starts with these signals as a shell would give them to it,
  // whatever the test runner did with them.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  execvp(argv[0], argv);
  _exit(127);
}

// Reads both pipes until they close or the deadline passes.
bool Collect(int out_fd, int err_fd, ProgramResult& result,
             std::chrono::steady_clock::time_point deadline) {
  // A closed pipe (-1) is left out.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char block[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got > 0) {
        sinks[i]->append(block, static_cast<std::size_t>(got));
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

// Runs the program; with `own_group` it leads a new process group, which is
// killed whole when the program ends.
ProgramResult RunInFolder(const std::vector<std::string>& words, const std::string& folder,
                          int seconds, bool own_group, const ChildLimits& limits) {
  ProgramResult result;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec, so that only the program's own output and error hold the
  // pipes open, and not copies in processes it starts.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  if (limits.output_unread) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (own_group && setpgid(0, 0) != 0) _exit(127);
    RunChild(argv.data(), folder, out_pipe[1], err_pipe[1], limits);
  }
  // Also set here, so the group exists before any kill below; it fails
  // harmlessly when the child has already done so and started the program.
  if (child > 0 && own_group) setpgid(child, child);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (!Collect(out_pipe[0], err_pipe[0], result, deadline)) {
      result.timed_out = true;
      kill(own_group ? -child : child, SIGKILL);
    }
    if (own_group) {
      // Wait for the leader without reaping it: while it is unreaped its id
      // cannot be reused, so the kill reaches only what is left of its group.
      siginfo_t info;
      waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
      kill(-child, SIGKILL);
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child) {
      if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.end_signal = WTERMSIG(status);
    }
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

}  // namespace

std::vector<std::string> AsUnprivilegedUser(const std::vector<std::string>& words) {
  if (geteuid() != 0) return words;
  std::vector<std::string> unprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
  unprivileged.insert(unprivileged.end(), words.begin(), words.end());
  return unprivileged;
}

ProgramResult RunProgram(const std::vector<std::string>& words, const std::string& folder,
                         int seconds, const ChildLimits& limits) {
  return RunInFolder(words, folder, seconds, false, limits);
}

ProgramResult RunProgramGroup(const std::vector<std::string>& words, const std::string& folder,
                              int seconds) {
  return RunInFolder(words, folder, seconds, true, ChildLimits());
}

}  // namespace testsupport
