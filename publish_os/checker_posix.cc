// The checker on POSIX, spawned as git's run-command does: fork, a pipe that
// reports a failed exec, and the child's own process group.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>

#include "publish_os/checker.h"
#include "publish_os/end_state_posix.h"
#include "publish_os/posix_calls.h"
#include "publish_os/walk.h"

namespace publish_os {

char PathListSeparator() { return ':'; }

std::string_view WhereThePactesterComesFrom() { return "Debian package libpacparser1"; }

namespace {

// True when `candidate` names a regular file that may be run. It only tells
// whether there is a program to look at: what runs is checked on its
// descriptor.
bool LooksLikeAProgram(const std::string& candidate) {
  struct stat info;
  return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

ProgramLookup ProgramIn(const std::string& folder, const std::string& name) {
  ProgramLookup lookup;
  const std::string shown = folder.empty() ? "." : folder;
  lookup.name = shown + (shown.back() == '/' ? "" : "/") + name;
  // A folder without the program is no folder to judge.
  if (!LooksLikeAProgram(lookup.name)) return lookup;
  if (folder.empty() || folder[0] != '/') {
    Risk risk;
    risk.reason = Reason::kRelativeName;
    risk.name = folder;
    lookup.passed_over = risk;
    return lookup;
  }
  try {
    OpenedEntry opened = OpenProgram(WalkToFolder(folder + "/"), name);
    if (opened.kind == Kind::kFile) lookup.program = Program{lookup.name, std::move(opened.file)};
  } catch (const RiskFound& found) {
    lookup.passed_over = found.risk;
  } catch (const Failure&) {
    // Gone or out of reach since it was seen: no program of this folder.
  }
  return lookup;
}

namespace {

// The descriptors under which a checker finds the file it is handed, the
// list, and its own program.
constexpr int kCheckerFile = 3;
constexpr int kCheckerList = 4;
constexpr int kCheckerProgram = 5;
// Where the child moves its descriptors before it gives them their
// places, so that no move overwrites one yet to be moved.
constexpr int kAboveCheckerDescriptors = 10;

// A pipe whose ends close with it.
struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  ~Pipe() {
    CloseWrite();
    if (read >= 0) close(read);
  }
};

// In the child between fork and exec: only calls that are safe there. Makes
// it a process group of its own that ends with the run, gives it its
// descriptors, and runs the program; tells `report` the error when it
// cannot.
[[noreturn]] void BecomeChecker(char* const argv[], int program, int file, int list,
                                const Pipe& out, const Pipe& err, const Pipe& report, pid_t run,
                                const sigset_t& mask) {
  setpgid(0, 0);
#ifdef __linux__
  // Killed with the run even when the run is killed by SIGKILL, which no
  // handler sees; the run may have ended before this line.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != run) _exit(127);
#endif
  const int nothing = open("/dev/null", O_RDONLY);
  bool ready = nothing >= 0 && dup2(nothing, STDIN_FILENO) >= 0 &&
               dup2(out.write, STDOUT_FILENO) >= 0 && dup2(err.write, STDERR_FILENO) >= 0;
  // Moved above their places first, as any may be in another's place; dup2
  // then leaves them open across the exec. The program's descriptor must
  // stay open for a script, whose interpreter reads it by /dev/fd.
  const int moved_file = ready ? fcntl(file, F_DUPFD_CLOEXEC, kAboveCheckerDescriptors) : -1;
  const int moved_list = ready ? fcntl(list, F_DUPFD_CLOEXEC, kAboveCheckerDescriptors) : -1;
  const int moved_program = ready ? fcntl(program, F_DUPFD_CLOEXEC, kAboveCheckerDescriptors) : -1;
  ready = moved_file >= 0 && moved_list >= 0 && moved_program >= 0 &&
          dup2(moved_file, kCheckerFile) >= 0 && dup2(moved_list, kCheckerList) >= 0 &&
          dup2(moved_program, kCheckerProgram) >= 0;
  // The run's own handler must not run here; what was ignored at the start
  // stays ignored.
  for (const int number : kEndSignals) {
    struct sigaction now = {};
    if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == EndNow) signal(number, SIG_DFL);
  }
  if (ready) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
#ifdef __linux__
    // The file checked is the file run.
    fexecve(kCheckerProgram, argv, environ);
#else
    execv(argv[0], argv);
#endif
  }
  const int error = errno;
  const ssize_t ignored = write(report.write, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Starts `program` with `words` in a process group of its own with the
// pipes as its standard output and error, `file` as its descriptor
// kCheckerFile and `list` as kCheckerList; its pid. Throws Failure when it
// cannot be started.
pid_t SpawnInOwnGroup(const Program& program, const std::vector<std::string>& words, int file,
                      int list, const Pipe& out, const Pipe& err) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Pipe report;  // closed by a successful exec, else it carries the error
  if (!report.Open()) ThrowErrno();
  const pid_t run = getpid();
  EndSignalsBlocked blocked;
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno();
  if (pid == 0) {
    BecomeChecker(argv.data(), program.file.get(), file, list, out, err, report, run,
                  blocked.before());
  }
  // Its own group from here on, whichever of the two calls comes first.
  setpgid(pid, pid);
  report.CloseWrite();
  int error = 0;
  ssize_t got;
  do {
    got = read(report.read, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw PosixFailure(error);
  }
  checker_group = pid;
  return pid;
}

// What the checker's output or end could not be had for, as a failure
// of its own: `code` is the system's.
Failure AnswerLost(int code) {
  Failure failure = PosixFailure(code);
  failure.kind = Failure::Kind::kAnswer;
  return failure;
}

// Reads what is there on `file` into `text`; false at its end. A read that
// fails is no end: what came so far may be cut short.
bool Drain(int file, std::string& text) {
  // A pipe's whole buffer at once: pactester's answers for a long list are
  // megabytes.
  constexpr std::size_t kBlockBytes = 1 << 16;
  const std::size_t before = text.size();
  text.resize(before + kBlockBytes);
  const ssize_t got = read(file, &text[before], kBlockBytes);
  text.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got < 0 && errno != EINTR) throw AnswerLost(errno);
  return got != 0;
}

// Collects both outputs until both end or the deadline passes; false when
// the deadline passed first.
bool CollectUntil(const Pipe& out, const Pipe& err, std::chrono::steady_clock::time_point deadline,
                  CheckerRun& run) {
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd watched[2] = {{out_open ? out.read : -1, POLLIN, 0},
                                {err_open ? err.read : -1, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) throw AnswerLost(errno);
    if (ready <= 0) continue;
    if (watched[0].revents != 0) out_open = Drain(out.read, run.out);
    if (watched[1].revents != 0) err_open = Drain(err.read, run.err);
  }
  return true;
}

// Waits for `pid` to end by the deadline without reaping it, so that its
// number, which is its group's, stays taken until the group is killed;
// false when it had not ended.
bool EndedBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    siginfo_t info = {};
    const int result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (result == 0 && info.si_pid == pid) return true;
    if (result < 0 && errno != EINTR) throw AnswerLost(errno);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(1000);
  }
}

// Kills what is left of the group `pid` leads and reaps its leader, whose
// number is let go only then; its wait status.
int KillAndReap(pid_t pid) {
  kill(-pid, SIGKILL);
  checker_group = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The command's words with the names by which the checker reads its file
// and its list.
std::vector<std::string> WordsOf(const Program& program, const CheckerCommand& command) {
  std::vector<std::string> words = {program.name};
  const std::vector<std::string> rest = command.words("/dev/fd/" + std::to_string(kCheckerFile),
                                                      "/dev/fd/" + std::to_string(kCheckerList));
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

// A pipe that holds `list` whole, its writing end closed, so that the
// checker reads it to its end; the list fits in one write that no one can
// split (PIPE_BUF), which never waits on an empty pipe.
void FillPipe(Pipe& pipe, const std::string& list) {
  if (list.size() > PIPE_BUF) throw PosixFailure(E2BIG);
  if (!pipe.Open()) ThrowErrno();
  ssize_t written;
  do {
    written = write(pipe.write, list.data(), list.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) ThrowErrno();
  if (static_cast<std::size_t>(written) != list.size()) throw PosixFailure(EIO);
  pipe.CloseWrite();
}

}  // namespace

CheckerRun RunChecker(const Program& program, const CheckerCommand& command, const NewFile& handed,
                      std::chrono::steady_clock::time_point deadline,
                      const std::function<void()>& meanwhile) {
  CheckerRun run;
  Pipe out;
  Pipe err;
  Pipe list;
  if (!out.Open() || !err.Open()) ThrowErrno();
  FillPipe(list, command.list);
  const pid_t pid =
      SpawnInOwnGroup(program, WordsOf(program, command), handed.descriptor(), list.read, out, err);
  out.CloseWrite();
  err.CloseWrite();
  try {
    if (meanwhile) meanwhile();
    run.timed_out = !CollectUntil(out, err, deadline, run) || !EndedBy(pid, deadline);
  } catch (...) {
    KillAndReap(pid);
    throw;
  }
  // Whatever is left of its group goes with it, at the deadline or after.
  const int status = KillAndReap(pid);
  if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

}  // namespace publish_os
