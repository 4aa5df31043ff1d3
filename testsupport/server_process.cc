#include "testsupport/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <thread>
#include <utility>

#include "testsupport/loopback_ports.h"

namespace testsupport {
namespace {

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr int kPortAttempts = 5;
// The exit status of a child whose program could not be started at all.
constexpr int kNotStarted = 127;

// Runs in the forked child: only async-signal-safe calls, on what was made
// before the fork.
[[noreturn]] void RunServer(char* const argv[], const char* fallback, const char* output,
                            unsigned lifetime_seconds, pid_t parent) {
  const int null_fd = open("/dev/null", O_RDONLY);
  const int out_fd = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (setpgid(0, 0) != 0 || null_fd < 0 || out_fd < 0 || dup2(null_fd, 0) < 0 ||
      dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) {
    _exit(kNotStarted);
  }
  if (null_fd > 2) close(null_fd);
  if (out_fd > 2) close(out_fd);
#ifdef __linux__
  // The server ends with the test even when the test process is killed; a
  // test that ended before this line is no parent to wait for.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kNotStarted);
#endif
  signal(SIGPIPE, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  // An alarm set here outlives the exec.
  if (lifetime_seconds > 0) alarm(lifetime_seconds);
  execvp(argv[0], argv);
  // /usr/sbin is on root's PATH but often not on other users'.
  if (fallback != nullptr) execv(fallback, argv);
  _exit(kNotStarted);
}

// Starts `words` with standard input from /dev/null and standard output and
// error appended to the file `output`, leading a process group of its own.
// Returns its process id, or -1 when no process could be made.
pid_t StartServerProcess(const std::vector<std::string>& words, const std::string& output,
                         int lifetime_seconds) {
  if (words.empty()) return -1;
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  const bool bare_name = words[0].find('/') == std::string::npos;
  const std::string fallback = "/usr/sbin/" + words[0];
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    RunServer(argv.data(), bare_name ? fallback.c_str() : nullptr, output.c_str(),
              lifetime_seconds > 0 ? static_cast<unsigned>(lifetime_seconds) : 0, parent);
  }
  if (child < 0) return -1;
  // Also set here, so the group exists before any kill in StopServerProcess.
  setpgid(child, child);
  return child;
}

// Sends `stop_signal` to the server `pid`, waits at most `bound` for it to
// end, then kills what is left of its process group and reaps it.
void StopServerProcess(pid_t pid, int stop_signal, std::chrono::milliseconds bound) {
  if (pid <= 0) return;
  kill(pid, stop_signal);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    // Waits without reaping: while the leader is unreaped its id cannot be
    // reused, so the kill below reaches only what is left of its group.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The exit status of `pid` when it has ended (and reaps it), or -1 while it
// runs; a server killed by a signal gives 128 plus the signal's number.
int EndedServerStatus(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

ServerProcess::ServerProcess(ServerKind kind, const std::function<ServerStart(int port)>& start_on)
    : kind_(std::move(kind)) {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0) {
      error_ = "no free port on 127.0.0.1";
      return;
    }
    if (StartOn(port, start_on(port))) return;
    if (error_.find(kind_.port_taken) == std::string::npos) return;
  }
}

ServerProcess::~ServerProcess() { Stop(); }

bool ServerProcess::StartOn(int port, const ServerStart& start) {
  const pid_t child = StartServerProcess(start.words, start.output, kind_.lifetime_seconds);
  if (child < 0) {
    error_ = "cannot fork to start " + kind_.program;
    return false;
  }
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    const int status = EndedServerStatus(child);
    if (status >= 0) {
      pid_ = -1;
      error_ = kind_.program + " ended at start (" +
               (status == kNotStarted ? "not found: install the Debian package " + kind_.package
                                      : "exit status " + std::to_string(status)) +
               "):\n" + start.said();
      return false;
    }
    if (start.ready()) {
      port_ = port;
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  Stop();
  error_ = kind_.program + " did not accept connections within 10 s:\n" + start.said();
  return false;
}

void ServerProcess::Stop() {
  StopServerProcess(pid_, kind_.stop_signal, kStopBound);
  pid_ = -1;
  port_ = 0;
}

}  // namespace testsupport
