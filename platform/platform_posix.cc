// POSIX side of the platform layer: no double-byte code pages, and a
// directory refused explicitly when opened for reading (POSIX lets it be).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace platform {
namespace {

// The signal mask before HoldEndSignals; one run holds them at most once.
sigset_t mask_before_hold;

// The signals that ask the process to end.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : kEndSignals) sigaddset(&signals, number);
  return signals;
}

}  // namespace

bool FileIsPresent(const std::string& name) {
  // The entry itself must exist: a dangling link is present, since writing
  // through it would create a file somewhere else. A link to a directory
  // counts as the directory.
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return false;
  return stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool IsLeadByte(unsigned char) { return false; }

bool IsSystemHelpWord(const std::string&) { return false; }

namespace {

// open, retried when a signal came in between.
int OpenRetried(const std::string& name, int flags, mode_t mode = 0) {
  int file;
  do {
    file = open(name.c_str(), flags, mode);
  } while (file < 0 && errno == EINTR);
  return file;
}

FileIdentity IdentityIn(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

int OpenForReading(const std::string& name) {
  const int file = OpenRetried(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return -1;
  struct stat info;
  if (fstat(file, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(file);
    return -1;
  }
  return file;
}

int OpenForWriting(const std::string& name, Creation creation) {
  // O_EXCL with O_CREAT also fails on a link, dangling or not, and never
  // follows it.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (creation == Creation::kNewOnly ? O_EXCL : 0);
  return OpenRetried(name, flags, 0666);
}

bool CloseFile(int file) { return close(file) == 0; }

std::optional<FileIdentity> IdentityOf(int file) {
  struct stat info;
  if (fstat(file, &info) != 0) return std::nullopt;
  return IdentityIn(info);
}

std::optional<std::uint64_t> DiskFileSize(int file) {
  struct stat info;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileIdentity> IdentityOfNamedFile(const std::string& name) {
  // stat, not open: opening a named pipe waits for its other end.
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    return std::nullopt;
  }
  return IdentityIn(info);
}

bool LockForWriting(int file) {
  // flock locks the open file description, so two runs on one name exclude
  // each other, while reading the file needs no lock at all.
  int result;
  do {
    result = flock(file, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool CutToEmpty(int file) { return ftruncate(file, 0) == 0; }

bool ReadSome(int file, char* data, std::size_t size, std::size_t& got) {
  ssize_t result;
  do {
    result = read(file, data, size);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  got = static_cast<std::size_t>(result);
  return true;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(file, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void OpenMissingStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the missing stream's.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != stream) close(null);
  }
}

void IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void HoldEndSignals() {
  const sigset_t end_signals = EndSignals();
  sigprocmask(SIG_BLOCK, &end_signals, &mask_before_hold);
}

// A signal that came meanwhile is delivered here, once the file is whole.
void ReleaseEndSignals() { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

void AdviseBulkFill(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Faulting in a large text 4 KiB at a time costs more than building it.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// --- Replacing a file in one step ------------------------------------------

namespace {

// What the end-signal handler needs, set only while the end signals are
// blocked, so that it never sees half of it.
volatile sig_atomic_t checker_group = 0;  // the checker's process group, or 0
int temporary_folder = -1;
char temporary_name[NAME_MAX + 1];
volatile sig_atomic_t temporary_made = 0;
const char* end_message = "";
int end_status = 1;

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

// Only calls that are safe in a signal handler.
void EndNow(int) {
  if (checker_group > 0) kill(-checker_group, SIGKILL);
  if (temporary_made) unlinkat(temporary_folder, temporary_name, 0);
  const ssize_t ignored = write(STDERR_FILENO, end_message, std::strlen(end_message));
  (void)ignored;
  _exit(end_status);
}

void ForgetTemporaryFile() {
  EndSignalsBlocked blocked;
  temporary_made = 0;
}

std::string UserName(uid_t user) {
  const struct passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// The folder above the absolute `name`.
std::string ParentName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : name.substr(0, slash);
}

// True when the entry is owned by neither root nor the running user.
bool IsForeign(const struct stat& info) { return info.st_uid != 0 && info.st_uid != geteuid(); }

// What an entry named `name` with this status puts at risk.
FolderRisk RiskIn(const struct stat& info, const std::string& name) {
  FolderRisk risk;
  risk.name = name;
  risk.owner = UserName(info.st_uid);
  risk.group = GroupName(info.st_gid);
  risk.mode = static_cast<unsigned>(info.st_mode & 07777);
  risk.foreign_owner = IsForeign(info);
  return risk;
}

// The risk in one folder, or nothing.
std::optional<FolderRisk> RiskOf(const struct stat& info, const std::string& name) {
  const bool writable = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
  if (!IsForeign(info) && !writable) return std::nullopt;
  return RiskIn(info, name);
}

FolderRisk UncheckedFolder(const std::string& name) {
  FolderRisk risk;
  risk.name = name;
  risk.error = LastErrorText();
  return risk;
}

// The folder as the prefix names it, for calls that take a name.
std::string FolderName(const std::string& prefix) { return prefix.empty() ? "." : prefix; }

}  // namespace

std::string_view FolderSeparators() { return "/"; }

std::string LastErrorText() { return std::strerror(errno); }

namespace {

#ifdef O_PATH
constexpr int kLookOnly = O_PATH;  // needs no right to read the folder
#else
constexpr int kLookOnly = O_RDONLY;
#endif

// The first folder from the open `folder`, named `name`, up to the root
// that others could change; nothing when there is none.
std::optional<FolderRisk> RiskUpFrom(int folder, std::string name) {
  int current = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return UncheckedFolder(name);
  for (;;) {
    struct stat info;
    if (fstat(current, &info) != 0) {
      close(current);
      return UncheckedFolder(name);
    }
    if (auto risk = RiskOf(info, name)) {
      close(current);
      return risk;
    }
    const int parent = openat(current, "..", kLookOnly | O_DIRECTORY | O_CLOEXEC);
    struct stat parent_info;
    if (parent < 0 || fstat(parent, &parent_info) != 0) {
      const FolderRisk risk = UncheckedFolder(ParentName(name));
      if (parent >= 0) close(parent);
      close(current);
      return risk;
    }
    close(current);
    // The root is its own parent.
    if (parent_info.st_dev == info.st_dev && parent_info.st_ino == info.st_ino) {
      close(parent);
      return std::nullopt;
    }
    current = parent;
    name = ParentName(name);
  }
}

// True when users other than the owner may add entries to the folder: a
// folder that is writable by group or others passes the check only with
// the sticky bit, which keeps others from renaming what is there, not from
// adding what is not.
bool OthersMayAddTo(int folder) {
  struct stat info;
  return fstat(folder, &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The risk in the entry `name` itself, not followed, of a folder that
// others may add to: an entry that another user put there, such as a link
// to where that user likes. Nothing for a missing entry.
std::optional<FolderRisk> EntryRiskIn(int folder, const std::string& name,
                                      const std::string& shown) {
  if (!OthersMayAddTo(folder)) return std::nullopt;
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return UncheckedFolder(shown);
  }
  if (!IsForeign(info)) return std::nullopt;
  return RiskIn(info, shown);
}

// The absolute name of the folder that `typed` names now, for messages.
std::string AbsoluteName(const std::string& typed) {
  char* real = realpath(typed.c_str(), nullptr);
  std::string name = real != nullptr ? real : typed;
  free(real);
  return name;
}

// The folders that `prefix` goes through, one name each, in order.
std::vector<std::string> StepsOf(const std::string& prefix) {
  std::vector<std::string> steps;
  std::string_view rest = prefix;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    if (!step.empty() && step != ".") steps.emplace_back(step);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return steps;
}

}  // namespace

int OpenSafeFolder(const std::string& prefix, std::optional<FolderRisk>& risk) {
  risk.reset();
  std::string walked = !prefix.empty() && prefix[0] == '/' ? "/" : "";
  int current = OpenRetried(FolderName(walked), kLookOnly | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return -1;
  // Each folder is checked, with all above it, before anything in it is
  // followed: a link in it was put there by root or by this user, or, in a
  // sticky folder that others may add to, is owned by one of them.
  std::string here = AbsoluteName(FolderName(walked));
  risk = RiskUpFrom(current, here);
  for (const std::string& step : StepsOf(prefix)) {
    if (!risk && step != "..")
      risk = EntryRiskIn(current, step, (here == "/" ? "" : here) + "/" + step);
    if (risk) break;
    const int next = openat(current, step.c_str(), kLookOnly | O_DIRECTORY | O_CLOEXEC);
    close(current);
    current = next;
    if (current < 0) return -1;
    walked += step + "/";
    here = AbsoluteName(walked);
    risk = RiskUpFrom(current, here);
  }
  // The folder is held open for reading, which flushing it needs.
  const int folder = risk ? -1 : openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(current);
  return folder;
}

std::optional<FolderRisk> FindEntryRisk(int folder, const std::string& prefix,
                                        const std::string& name) {
  return EntryRiskIn(folder, name, prefix + name);
}

EntryKind KindOfEntry(int folder, const std::string&, const std::string& name) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, 0) != 0) {
    return errno == ENOENT ? EntryKind::kMissing : EntryKind::kUnknown;
  }
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  return S_ISDIR(info.st_mode) ? EntryKind::kFolder : EntryKind::kOther;
}

int OpenEntryForReading(int folder, const std::string&, const std::string& name) {
  int file;
  do {
    file = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return -1;
  // Reading a file on disk never waits; the flag only kept the open of a
  // pipe from waiting.
  const int flags = fcntl(file, F_GETFL);
  if (flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(file);
    return -1;
  }
  return file;
}

int CreateTemporaryFile(int folder, const std::string&, const std::string& name, bool& taken) {
  taken = false;
  if (name.size() >= sizeof temporary_name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  EndSignalsBlocked blocked;
  int file;
  do {
    file = openat(folder, name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    taken = errno == EEXIST;
    return -1;
  }
  temporary_folder = folder;
  std::memcpy(temporary_name, name.c_str(), name.size() + 1);
  temporary_made = 1;
  return file;
}

bool TemporaryFileIsStill(int file) {
  struct stat named;
  struct stat open;
  return temporary_made &&
         fstatat(temporary_folder, temporary_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(file, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool RemoveTemporaryFile() {
  if (!temporary_made) return true;
  const bool removed = unlinkat(temporary_folder, temporary_name, 0) == 0;
  ForgetTemporaryFile();
  return removed;
}

Replaced ReplaceWithTemporaryFile(const std::string& name) {
  if (!temporary_made ||
      renameat(temporary_folder, temporary_name, temporary_folder, name.c_str()) != 0) {
    return Replaced::kNot;
  }
  ForgetTemporaryFile();
  // The rename is durable only once the folder's entries are on the disk.
  return fsync(temporary_folder) == 0 ? Replaced::kYes : Replaced::kYesButNotFlushed;
}

TakeOver TakeOverAccess(int made, int old) {
  if (old < 0) return fchmod(made, 0644) == 0 ? TakeOver::kDone : TakeOver::kModeRefused;
  struct stat was;
  struct stat is;
  if (fstat(old, &was) != 0 || fstat(made, &is) != 0) return TakeOver::kModeRefused;
  // Only root may give a file away; anyone may give it a group they are in.
  // The owner comes first, since changing it may clear bits that the mode
  // sets.
  if (geteuid() == 0) {
    if ((was.st_uid != is.st_uid || was.st_gid != is.st_gid) &&
        fchown(made, was.st_uid, was.st_gid) != 0) {
      return TakeOver::kOwnerRefused;
    }
  } else if (was.st_gid != is.st_gid && fchown(made, static_cast<uid_t>(-1), was.st_gid) != 0) {
    return TakeOver::kGroupRefused;
  }
  return fchmod(made, was.st_mode & 0777) == 0 ? TakeOver::kDone : TakeOver::kModeRefused;
}

bool FlushToDisk(int file) {
  int result;
  do {
    result = fsync(file);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool Rewind(int file) { return lseek(file, 0, SEEK_SET) == 0; }

// --- Running a checker -------------------------------------------------------

char PathListSeparator() { return ':'; }

std::string ProgramIn(const std::string& folder, const std::string& name) {
  const std::string candidate = folder + "/" + name;
  struct stat info;
  if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(candidate.c_str(), X_OK) != 0) {
    return "";
  }
  return candidate;
}

namespace {

// The descriptor under which a checker finds the file it is handed.
constexpr int kCheckerFile = 3;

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

// Starts `words` in a process group of its own with the pipes as its
// standard output and error; its pid, or -1.
// In the child between fork and exec: only calls that are safe there. Makes
// it a process group of its own that ends with the run, gives it its
// descriptors, and runs the program; tells `report` the error when it
// cannot.
[[noreturn]] void BecomeChecker(char* const argv[], int file, const Pipe& out, const Pipe& err,
                                const Pipe& report, pid_t run, const sigset_t& mask) {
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
  // dup2 onto itself would keep the close-on-exec flag.
  ready = ready &&
          (file == kCheckerFile ? fcntl(file, F_SETFD, 0) == 0 : dup2(file, kCheckerFile) >= 0);
  // The run's own handler must not run here; what was ignored at the start
  // stays ignored.
  for (const int number : kEndSignals) {
    struct sigaction now = {};
    if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == EndNow) signal(number, SIG_DFL);
  }
  if (ready) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execv(argv[0], argv);
  }
  const int error = errno;
  const ssize_t ignored = write(report.write, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Starts `words` in a process group of its own with the pipes as its
// standard output and error and `file` as its descriptor kCheckerFile; its
// pid, or -1.
pid_t SpawnInOwnGroup(const std::vector<std::string>& words, int file, const Pipe& out,
                      const Pipe& err) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Pipe report;  // closed by a successful exec, else it carries the error
  if (!report.Open()) return -1;
  const pid_t run = getpid();
  EndSignalsBlocked blocked;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) BecomeChecker(argv.data(), file, out, err, report, run, blocked.before());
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
    errno = error;
    return -1;
  }
  checker_group = pid;
  return pid;
}

// Reads what is there on `file` into `text`; false at its end.
bool Drain(int file, std::string& text) {
  char block[4096];
  const ssize_t got = read(file, block, sizeof block);
  if (got > 0) text.append(block, static_cast<std::size_t>(got));
  return got > 0 || (got < 0 && errno == EINTR);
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
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (watched[0].revents != 0) out_open = Drain(out.read, run.out);
    if (watched[1].revents != 0) err_open = Drain(err.read, run.err);
  }
  return true;
}

// Waits for `pid` to end by the deadline, with its status in `status`;
// false when it had not.
// Waits for `pid` to end by the deadline without reaping it, so that its
// number, which is its group's, stays taken until the group is killed;
// false when it had not ended.
bool EndedBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    siginfo_t info = {};
    const int result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (result == 0 && info.si_pid == pid) return true;
    if (result < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(1000);
  }
}

}  // namespace

std::string NameForChecker(const std::string&) { return "/dev/fd/" + std::to_string(kCheckerFile); }

CheckerRun RunChecker(const std::vector<std::string>& words, int file,
                      std::chrono::steady_clock::time_point deadline) {
  CheckerRun run;
  Pipe out;
  Pipe err;
  if (!out.Open() || !err.Open()) return run;
  const pid_t pid = SpawnInOwnGroup(words, file, out, err);
  if (pid < 0) return run;
  run.started = true;
  out.CloseWrite();
  err.CloseWrite();
  run.timed_out = !CollectUntil(out, err, deadline, run) || !EndedBy(pid, deadline);
  // Whatever is left of its group goes with it, at the deadline or after,
  // and only then is its number let go.
  kill(-pid, SIGKILL);
  checker_group = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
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

}  // namespace platform
