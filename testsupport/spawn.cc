#include "testsupport/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <thread>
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

// Gives the child its standard input, output and error; false on failure.
bool SetStreams(const SpawnOptions& options, int out_fd, int err_fd) {
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!options.output_file.empty()) {
    out_fd = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    err_fd = out_fd;
  }
  return null_fd >= 0 && out_fd >= 0 && err_fd >= 0 && dup2(null_fd, 0) >= 0 &&
         dup2(out_fd, 1) >= 0 && dup2(err_fd, 2) >= 0;
}

// Runs in the forked child, which may only make async-signal-safe calls:
// `argv` and `fallback` are made before the fork.
[[noreturn]] void RunChild(char* const argv[], const char* fallback, const SpawnOptions& options,
                           int out_fd, int err_fd, pid_t parent) {
  if ((options.own_group && setpgid(0, 0) != 0) || !SetStreams(options, out_fd, err_fd) ||
      (!options.folder.empty() && chdir(options.folder.c_str()) != 0) ||
      !SetLimits(options.limits)) {
    _exit(kNotStarted);
  }
#ifdef __linux__
  // A test process that ended before this line is no parent to wait for.
  if (options.dies_with_parent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) {
    _exit(kNotStarted);
  }
#else
  (void)parent;
#endif
  // The program starts with these signals as a shell started in the
  // foreground would give them to it, whatever the test runner did with
  // them (a background job of a script starts with INT and QUIT ignored).
  for (const int number : {SIGPIPE, SIGXFSZ, SIGALRM, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An alarm set here outlives the exec.
  if (options.lifetime_seconds > 0) alarm(static_cast<unsigned>(options.lifetime_seconds));
  execvp(argv[0], argv);
  if (fallback != nullptr) execv(fallback, argv);
  _exit(kNotStarted);
}

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

// Close-on-exec pipes, so that only the program's own output and error hold
// them open, and not copies in processes it starts; false when one failed.
bool OpenPipes(int out_pipe[2], int err_pipe[2]) {
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) == 0) return true;
  CloseBoth(out_pipe);
  return false;
}

ChildEnd EndOf(int status) {
  ChildEnd end;
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.end_signal = WTERMSIG(status);
  return end;
}

// True when the child has ended; it is left unreaped, so that while it is a
// zombie its id cannot be reused.
bool EndedUnreaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

}  // namespace

Child Spawn(const std::vector<std::string>& words, const SpawnOptions& options) {
  Child child;
  if (words.empty()) return child;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  const bool piped = options.output_file.empty();
  if (piped && !OpenPipes(out_pipe, err_pipe)) return child;
  if (piped && options.limits.output_unread) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  const bool bare_name = words[0].find('/') == std::string::npos;
  const std::string fallback = options.fallback_folder + "/" + words[0];
  const bool has_fallback = bare_name && !options.fallback_folder.empty();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    RunChild(argv.data(), has_fallback ? fallback.c_str() : nullptr, options, out_pipe[1],
             err_pipe[1], parent);
  }
  // Also set here, so the group exists before any kill; it fails harmlessly
  // when the child has already done so and started the program.
  if (pid > 0 && options.own_group) setpgid(pid, pid);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (pid < 0) {
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    return child;
  }
  child.pid = pid;
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  return child;
}

bool CollectOutput(Child& child, std::string& out, std::string& err,
                   std::chrono::steady_clock::time_point deadline) {
  // A closed pipe (-1) is left out.
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (child.out_fd >= 0) + (child.err_fd >= 0);
  char block[65536];
  bool whole = true;
  while (open_count > 0 && whole) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    whole = left.count() > 0 && poll(fds, 2, static_cast<int>(left.count())) >= 0;
    for (int i = 0; whole && i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got > 0) {
        sinks[i]->append(block, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  child.out_fd = -1;
  child.err_fd = -1;
  return whole;
}

bool PollUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done,
               std::chrono::milliseconds step) {
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

ChildEnd EndChild(pid_t pid, bool own_group, int stop_signal,
                  std::chrono::steady_clock::time_point deadline) {
  if (pid <= 0) return {};
  if (stop_signal != 0) kill(pid, stop_signal);
  // A program that has just closed its output ends a moment later, and
  // runs of the program under test come by the hundred: asked every 1 ms.
  PollUntil(
      deadline, [pid] { return EndedUnreaped(pid); }, std::chrono::milliseconds(1));
  // The child is unreaped still, so the kill reaches it, or what is left of
  // its group, and nothing else.
  kill(own_group ? -pid : pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  return EndOf(status);
}

bool ChildEnded(pid_t pid, ChildEnd& end) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return false;
  end = EndOf(status);
  return true;
}

}  // namespace testsupport
