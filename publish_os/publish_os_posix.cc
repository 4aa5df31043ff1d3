// POSIX side of the publisher's system layer. Every check is made with
// fstat on the descriptor of what was opened, and what is used is that
// descriptor: nothing is looked up twice by name.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>

#include "publish_os/publish_os.h"
#include "publish_os/run_names.h"

namespace publish_os {
namespace {

// The system's words for `code`, as a Failure to throw at the call.
Failure PosixFailure(int code) { return Failure{std::strerror(code)}; }

[[noreturn]] void ThrowErrno() { throw PosixFailure(errno); }

// --- What the end-signal handler needs ---------------------------------------
//
// Set only while the end signals are blocked, so that it never sees half
// of a change.

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t checker_group = 0;  // the checker's process group, or 0
int temporary_folder = -1;
char temporary_name[NAME_MAX + 1];
char temporary_pac_name[NAME_MAX + 1];
dev_t temporary_device = 0;
ino_t temporary_inode = 0;
volatile sig_atomic_t temporary_made = 0;
int lock_folder = -1;
char lock_name[NAME_MAX + 1];
volatile sig_atomic_t lock_held = 0;
const char* end_message = "";
int end_status = 1;

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : kEndSignals) sigaddset(&signals, number);
  return signals;
}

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
void RemovePacNameOfTemporaryFile() {
  struct stat info;
  if (fstatat(temporary_folder, temporary_pac_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == temporary_device && info.st_ino == temporary_inode) {
    unlinkat(temporary_folder, temporary_pac_name, 0);
  }
}

// Only calls that are safe in a signal handler.
void EndNow(int) {
  if (checker_group > 0) kill(-checker_group, SIGKILL);
  if (temporary_made) {
    unlinkat(temporary_folder, temporary_name, 0);
    RemovePacNameOfTemporaryFile();
  }
  if (lock_held) unlinkat(lock_folder, lock_name, 0);
  const ssize_t ignored = write(STDERR_FILENO, end_message, std::strlen(end_message));
  (void)ignored;
  _exit(end_status);
}

// --- Owners and modes --------------------------------------------------------

std::string UserName(uid_t user) {
  const struct passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// True when the entry is owned by neither root nor the running user.
bool IsForeign(const struct stat& info) { return info.st_uid != 0 && info.st_uid != geteuid(); }

// True when users other than the owner may add entries to the folder: a
// folder that is writable by group or others passes the folder rule only
// with the sticky bit, which keeps others from renaming what is there, not
// from adding what is not.
bool OthersMayAdd(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// True when the running user owns the folder and no one else may write it.
bool IsOwnFolderOfOneWriter(const struct stat& folder) {
  return folder.st_uid == geteuid() && !OthersMayAdd(folder);
}

RiskFound RiskIn(Reason reason, const struct stat& info, const std::string& name) {
  Risk risk;
  risk.reason = reason;
  risk.name = name;
  risk.owner = UserName(info.st_uid);
  risk.group = GroupName(info.st_gid);
  risk.mode = static_cast<unsigned>(info.st_mode & 07777);
  return RiskFound{risk};
}

RiskFound Unchecked(const std::string& name, int code) {
  Risk risk;
  risk.name = name;
  risk.error = std::strerror(code);
  return RiskFound{risk};
}

// Fails when the folder `info`, named `name`, breaks the folder rule.
void CheckFolder(const struct stat& info, const std::string& name) {
  if (IsForeign(info)) throw RiskIn(Reason::kForeignOwner, info, name);
  if (OthersMayAdd(info) && (info.st_mode & S_ISVTX) == 0) {
    throw RiskIn(Reason::kOthersMayWrite, info, name);
  }
}

// --- Names -------------------------------------------------------------------

// The folder above the absolute `name`.
std::string ParentName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : name.substr(0, slash);
}

std::string Joined(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// The steps of a name, one folder or entry each; "." left out.
std::deque<std::string> StepsOf(std::string_view name) {
  std::deque<std::string> steps;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view step = name.substr(0, slash);
    if (!step.empty() && step != ".") steps.emplace_back(step);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return steps;
}

// --- The walk ----------------------------------------------------------------

#ifdef O_PATH
constexpr int kLookOnly = O_PATH;  // needs no right to read what it opens
#else
constexpr int kLookOnly = O_RDONLY;
#endif

// Links followed in one walk, as the kernel allows.
constexpr int kMostLinks = 40;

// A descriptor that closes with it.
class Descriptor {
 public:
  explicit Descriptor(int file = -1) : file_(file) {}
  Descriptor(Descriptor&& other) noexcept : file_(other.file_) { other.file_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      file_ = other.file_;
      other.file_ = -1;
    }
    return *this;
  }
  ~Descriptor() { Reset(); }
  int get() const { return file_; }
  int Release() {
    const int file = file_;
    file_ = -1;
    return file;
  }

 private:
  void Reset() {
    if (file_ >= 0) close(file_);
    file_ = -1;
  }
  int file_;
};

int OpenAtRetried(int folder, const char* name, int flags, mode_t mode = 0) {
  int file;
  do {
    file = openat(folder, name, flags, mode);
  } while (file < 0 && errno == EINTR);
  return file;
}

// Checks the open folder `folder`, named `name`, and every folder above
// it up to the root, each by its own descriptor.
void CheckUpFrom(int folder, std::string name) {
  Descriptor current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) throw Unchecked(name, errno);
  for (;;) {
    struct stat info;
    if (fstat(current.get(), &info) != 0) throw Unchecked(name, errno);
    CheckFolder(info, name);
    Descriptor parent(OpenAtRetried(current.get(), "..", kLookOnly | O_DIRECTORY | O_CLOEXEC));
    struct stat parent_info;
    if (parent.get() < 0 || fstat(parent.get(), &parent_info) != 0) {
      throw Unchecked(ParentName(name), errno);
    }
    // The root is its own parent.
    if (parent_info.st_dev == info.st_dev && parent_info.st_ino == info.st_ino) return;
    current = std::move(parent);
    name = ParentName(name);
  }
}

// Where a walk stands: a checked folder, held by a descriptor that needs
// no right to read it.
struct Walk {
  Descriptor folder;
  struct stat folder_info {};
  std::string here;  // its absolute name
  int links = 0;
};

// The current folder's absolute name, for messages.
std::string CurrentFolderName() {
  char* name = getcwd(nullptr, 0);
  std::string text = name != nullptr ? name : ".";
  free(name);
  return text;
}

// Makes the open folder `folder`, named `here`, the walk's folder, once
// it and every folder above it pass the rule.
void Enter(Walk& walk, Descriptor folder, std::string here) {
  CheckUpFrom(folder.get(), here);
  if (fstat(folder.get(), &walk.folder_info) != 0) throw Unchecked(here, errno);
  walk.folder = std::move(folder);
  walk.here = std::move(here);
}

// Starts at the root for an absolute name, else at the current folder:
// checked like every other, since a bare name is reached through it.
Walk StartFor(std::string_view name) {
  Walk walk;
  const bool absolute = !name.empty() && name[0] == '/';
  Descriptor start(
      OpenAtRetried(AT_FDCWD, absolute ? "/" : ".", kLookOnly | O_DIRECTORY | O_CLOEXEC));
  if (start.get() < 0) ThrowErrno();
  Enter(walk, std::move(start), absolute ? "/" : CurrentFolderName());
  return walk;
}

// An entry of the walk's folder, opened without following it.
struct Entry {
  Descriptor file;
  struct stat info {};
  std::string name;  // as reached, absolute
};

// Opens `step` in the walk's folder as it is, and checks it: in a folder
// that others may add to, it must be root's or the running user's, and, unless
// it is a folder, have no other name. Anyone who may add to such a folder can
// give a file or a link of root's another name there, and so make it look
// like one root put there. Missing: the entry is not open and errno says why.
Entry OpenStep(const Walk& walk, const std::string& step) {
  Entry entry;
  entry.name = Joined(walk.here, step);
  entry.file = Descriptor(
      OpenAtRetried(walk.folder.get(), step.c_str(), kLookOnly | O_NOFOLLOW | O_CLOEXEC));
  if (entry.file.get() < 0) return entry;
  if (fstat(entry.file.get(), &entry.info) != 0) throw Unchecked(entry.name, errno);
  if (!OthersMayAdd(walk.folder_info)) return entry;
  if (IsForeign(entry.info)) throw RiskIn(Reason::kForeignEntry, entry.info, entry.name);
  if (!S_ISDIR(entry.info.st_mode) && entry.info.st_nlink > 1) {
    throw RiskIn(Reason::kManyLinks, entry.info, entry.name);
  }
  return entry;
}

// The text of the open link `entry`.
std::string LinkText(const Entry& entry) {
  char text[PATH_MAX + 1];
  const ssize_t size = readlinkat(entry.file.get(), "", text, sizeof text);
  if (size < 0) ThrowErrno();
  if (static_cast<std::size_t>(size) >= sizeof text) throw PosixFailure(ENAMETOOLONG);
  return std::string(text, static_cast<std::size_t>(size));
}

// Puts the steps of the link `entry` in front of `steps`, starting again
// from the root when it is absolute: its target is then walked one step at
// a time like any other name.
void FollowLink(Walk& walk, const Entry& entry, std::deque<std::string>& steps) {
  if (++walk.links > kMostLinks) throw PosixFailure(ELOOP);
  const std::string text = LinkText(entry);
  if (!text.empty() && text[0] == '/') {
    Descriptor root(OpenAtRetried(AT_FDCWD, "/", kLookOnly | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) ThrowErrno();
    Enter(walk, std::move(root), "/");
  }
  std::deque<std::string> target = StepsOf(text);
  // A link to a folder by a name that ends in "/" or "." still names it.
  if (target.empty() || text.back() == '/') target.emplace_back(".");
  steps.insert(steps.begin(), target.begin(), target.end());
}

// Takes the step `step` from the walk's folder into a folder: "..", or an
// entry that is a folder, or a link, whose steps are walked in its place.
void TakeFolderStep(Walk& walk, const std::string& step, std::deque<std::string>& steps) {
  if (step == ".") return;
  if (step == "..") {
    Descriptor parent(OpenAtRetried(walk.folder.get(), "..", kLookOnly | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) ThrowErrno();
    Enter(walk, std::move(parent), ParentName(walk.here));
    return;
  }
  Entry entry = OpenStep(walk, step);
  if (entry.file.get() < 0) ThrowErrno();
  if (S_ISLNK(entry.info.st_mode)) return FollowLink(walk, entry, steps);
  if (!S_ISDIR(entry.info.st_mode)) throw PosixFailure(ENOTDIR);
  Enter(walk, std::move(entry.file), entry.name);
}

// Walks every step of `steps` into folders.
void WalkSteps(Walk& walk, std::deque<std::string> steps) {
  while (!steps.empty()) {
    const std::string step = steps.front();
    steps.pop_front();
    TakeFolderStep(walk, step, steps);
  }
}

// The end of a walk to an entry: the folder it is in, and the entry itself,
// links followed; not open when it is missing.
struct Reached {
  Walk walk;
  Entry entry;
  std::string step;     // its name in the walk's folder
  bool folder = false;  // the name led to a folder by "." or ".."
};

// Reaches the entry `name` of the walk's folder, following links one step
// at a time under the walk's rule.
Reached ReachEntry(Walk walk, std::string name) {
  Reached reached;
  for (;;) {
    if (name == "." || name == "..") {
      reached.folder = true;
      break;
    }
    Entry entry = OpenStep(walk, name);
    if (entry.file.get() < 0 && errno != ENOENT) ThrowErrno();
    if (entry.file.get() < 0 || !S_ISLNK(entry.info.st_mode)) {
      reached.entry = std::move(entry);
      break;
    }
    std::deque<std::string> steps;
    FollowLink(walk, entry, steps);
    name = steps.back();
    steps.pop_back();
    WalkSteps(walk, steps);
  }
  reached.walk = std::move(walk);
  reached.step = name;
  return reached;
}

// Opens the reached regular file for reading without following anything
// and without waiting on a pipe, and makes sure it is the file checked.
int OpenReachedFile(const Reached& reached) {
  Descriptor file(OpenAtRetried(reached.walk.folder.get(), reached.step.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) ThrowErrno();
  struct stat info;
  if (fstat(file.get(), &info) != 0) ThrowErrno();
  if (info.st_dev != reached.entry.info.st_dev || info.st_ino != reached.entry.info.st_ino ||
      !S_ISREG(info.st_mode)) {
    throw Failure{"it was replaced while it was opened"};
  }
  // Reading a file on disk never waits; the flag only kept the open of a
  // pipe from waiting.
  const int flags = fcntl(file.get(), F_GETFL);
  if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ThrowErrno();
  return file.Release();
}

Kind KindOf(const Reached& reached) {
  if (reached.folder) return Kind::kFolder;
  if (reached.entry.file.get() < 0) return Kind::kMissing;
  if (S_ISDIR(reached.entry.info.st_mode)) return Kind::kFolder;
  return S_ISREG(reached.entry.info.st_mode) ? Kind::kFile : Kind::kOther;
}

// The folder part of `name`, up to and with its last "/", and the rest.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

}  // namespace

// --- Values ------------------------------------------------------------------

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : descriptor_(other.descriptor_), shown_(std::move(other.shown_)) {
  other.descriptor_ = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = other.descriptor_;
    shown_ = std::move(other.shown_);
    other.descriptor_ = -1;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (descriptor_ >= 0) close(descriptor_);
}

Failure FailureOfLastCall() { return PosixFailure(errno); }

std::string_view FolderSeparators() { return "/"; }

char PathListSeparator() { return ':'; }

// --- Folders and entries -------------------------------------------------------

HeldFolder WalkToFolder(const std::string& prefix) {
  Walk walk = StartFor(prefix);
  WalkSteps(walk, StepsOf(prefix));
  // Held open for reading, which flushing it and listing it need.
  const int folder = OpenAtRetried(walk.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) ThrowErrno();
  return HeldFolder(folder, walk.here);
}

OpenedEntry OpenPac(const HeldFolder& folder, const std::string& name) {
  Walk walk;
  walk.folder = Descriptor(fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0));
  if (walk.folder.get() < 0) ThrowErrno();
  if (fstat(walk.folder.get(), &walk.folder_info) != 0) ThrowErrno();
  walk.here = folder.shown();
  const Reached reached = ReachEntry(std::move(walk), name);
  OpenedEntry opened;
  opened.kind = KindOf(reached);
  if (opened.kind != Kind::kFile) return opened;
  opened.file = OpenReachedFile(reached);
  return opened;
}

OpenedEntry OpenInput(const std::string& name) {
  const auto [prefix, file_name] = SplitName(name);
  Walk walk = StartFor(name);
  WalkSteps(walk, StepsOf(prefix));
  const Reached reached = ReachEntry(std::move(walk), file_name.empty() ? "." : file_name);
  OpenedEntry opened;
  opened.kind = KindOf(reached);
  if (opened.kind != Kind::kFile) return opened;
  if (IsForeign(reached.entry.info)) {
    throw RiskIn(Reason::kForeignEntry, reached.entry.info, reached.entry.name);
  }
  opened.file = OpenReachedFile(reached);
  return opened;
}

// --- The lock ------------------------------------------------------------------

namespace {

// Opens the lock file, made readable by its owner alone, so that no other
// user can open it, let alone hold its lock; one of root's left in a folder
// of the running user's is taken away first. A pipe planted under its name
// must not make the open wait.
int OpenLockFile(const HeldFolder& folder, const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    Descriptor file(
        OpenAtRetried(folder.descriptor(), name.c_str(),
                      O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    const int open_error = errno;
    struct stat info;
    if (file.get() >= 0 && fstat(file.get(), &info) != 0) ThrowErrno();
    // Another name of it, or a mode that lets others open it, would let
    // another user hold its lock.
    if (file.get() >= 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        info.st_nlink == 1 && (info.st_mode & 077) == 0) {
      return file.Release();
    }
    struct stat folder_info;
    if (fstat(folder.descriptor(), &folder_info) != 0) ThrowErrno();
    const bool folder_is_mine = IsOwnFolderOfOneWriter(folder_info);
    if (file.get() >= 0 && !folder_is_mine) {
      const Reason reason = info.st_nlink > 1 ? Reason::kManyLinks : Reason::kForeignEntry;
      throw RiskIn(reason, info, Joined(folder.shown(), name));
    }
    if (file.get() < 0 && (open_error != EACCES || !folder_is_mine)) throw PosixFailure(open_error);
    if (attempt > 0 || unlinkat(folder.descriptor(), name.c_str(), 0) != 0) ThrowErrno();
  }
}

// True when the name of the lock still leads to the open `file`: a run
// that ended meanwhile removes it, and the next one makes a new one.
bool LockNameLeadsTo(const HeldFolder& folder, const std::string& name, int file) {
  struct stat named;
  struct stat open;
  return fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(file, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

PublishLock::PublishLock(const HeldFolder& folder, const std::string& pac_name) {
  const std::string name = LockName(pac_name);
  for (;;) {
    Descriptor file(OpenLockFile(folder, name));
    int result;
    do {
      result = flock(file.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) ThrowErrno();
    if (!LockNameLeadsTo(folder, name, file.get())) continue;
    EndSignalsBlocked blocked;
    lock_folder = folder.descriptor();
    std::memcpy(lock_name, name.c_str(), name.size() + 1);
    // The descriptor stays open, and the lock with it, until the run ends.
    file.Release();
    lock_held = 1;
    return;
  }
}

PublishLock::~PublishLock() {
  EndSignalsBlocked blocked;
  // Removed while it is still locked, so that a run waiting for it finds
  // its name gone and makes a new one.
  unlinkat(lock_folder, lock_name, 0);
  lock_held = 0;
}

// --- The temporary file ----------------------------------------------------------

namespace {

constexpr time_t kLeftForSeconds = 60 * 60;

// Removes the entry `name` of the folder when it is a temporary file that
// a killed run of this user's left: a regular file of one name, unchanged
// for an hour.
void RemoveWhenLeft(int folder, const std::string& name, time_t now) {
  Descriptor file(OpenAtRetried(folder, name.c_str(), kLookOnly | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0) return;
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1 ||
      now - info.st_mtime < kLeftForSeconds) {
    return;
  }
  struct stat named;
  // The run's lock keeps other runs away, and in a sticky folder no one else
  // may rename a file of this user's, so the name still leads to it.
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
    unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace

void RemoveLeftTemporaryFiles(const HeldFolder& folder, const std::string& pac_name) {
  const int listed = OpenAtRetried(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    close(listed);
    return;
  }
  const std::string stem = TemporaryStem(pac_name);
  std::vector<std::string> found;
  while (const struct dirent* entry = readdir(entries)) {
    if (IsTemporaryName(entry->d_name, stem)) found.emplace_back(entry->d_name);
  }
  closedir(entries);
  const time_t now = time(nullptr);
  for (const std::string& name : found) RemoveWhenLeft(folder.descriptor(), name, now);
}

TemporaryFile::TemporaryFile(const HeldFolder& folder, const std::string& name,
                             const std::string& pac_name, bool& taken)
    : folder_(folder), name_(name), pac_name_(pac_name) {
  taken = false;
  if (name.size() >= sizeof temporary_name || pac_name.size() >= sizeof temporary_pac_name) {
    throw PosixFailure(ENAMETOOLONG);
  }
  EndSignalsBlocked blocked;
  file_ = OpenAtRetried(folder.descriptor(), name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (file_ < 0) {
    taken = errno == EEXIST;
    ThrowErrno();
  }
  struct stat info;
  if (fstat(file_, &info) != 0) {
    const int code = errno;
    unlinkat(folder.descriptor(), name.c_str(), 0);
    close(file_);
    throw PosixFailure(code);
  }
  temporary_folder = folder.descriptor();
  std::memcpy(temporary_name, name.c_str(), name.size() + 1);
  std::memcpy(temporary_pac_name, pac_name.c_str(), pac_name.size() + 1);
  temporary_device = info.st_dev;
  temporary_inode = info.st_ino;
  temporary_made = 1;
}

TemporaryFile::~TemporaryFile() {
  if (file_ >= 0) close(file_);
  if (placed_) return;
  EndSignalsBlocked blocked;
  unlinkat(temporary_folder, temporary_name, 0);
  RemovePacNameOfTemporaryFile();
  temporary_made = 0;
}

TemporaryFile::Standing TemporaryFile::Check() const {
  struct stat named;
  if (fstatat(folder_.descriptor(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != temporary_device || named.st_ino != temporary_inode) {
    return Standing::kReplaced;
  }
  struct stat open;
  if (fstat(file_, &open) != 0 || open.st_nlink != 1) return Standing::kLinked;
  return Standing::kAlone;
}

void TemporaryFile::EndWriting() {
  const int file = file_;
  file_ = -1;
  if (close(file) != 0) ThrowErrno();
}

bool TemporaryFile::Replace(std::string& flush_error) {
  // From here on the exit status must tell what became of PAC, so no signal
  // may end the run any more.
  const sigset_t signals = EndSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  if (renameat(folder_.descriptor(), name_.c_str(), folder_.descriptor(), pac_name_.c_str()) != 0) {
    ThrowErrno();
  }
  placed_ = true;
  temporary_made = 0;
  // A rename onto another name of the same file changes nothing, and leaves
  // the temporary name where it was.
  struct stat left;
  if (fstatat(folder_.descriptor(), name_.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
      left.st_dev == temporary_device && left.st_ino == temporary_inode) {
    unlinkat(folder_.descriptor(), name_.c_str(), 0);
  }
  // The rename is durable only once the folder's entries are on the disk.
  if (fsync(folder_.descriptor()) != 0) {
    flush_error = std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// True when the running user is in the group `group`.
bool IsInGroup(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// True when the running user owns `folder` and no one else may write it.
bool IsOwnFolderOfOneWriter(const HeldFolder& folder) {
  struct stat info;
  return fstat(folder.descriptor(), &info) == 0 && IsOwnFolderOfOneWriter(info);
}

// Gives `made` the group `group` that `old` has, when it has another.
void TakeOverGroup(int made, const struct stat& is, gid_t group, TakeOverStep& what) {
  if (group == is.st_gid) return;
  what = TakeOverStep::kGroup;
  if (fchown(made, static_cast<uid_t>(-1), group) != 0) ThrowErrno();
}

}  // namespace

void TakeOverAccess(const HeldFolder& folder, int made, int old, TakeOverStep& what) {
  what = TakeOverStep::kMode;
  if (old < 0) {
    if (fchmod(made, 0644) != 0) ThrowErrno();
    return;
  }
  struct stat was;
  struct stat is;
  if (fstat(old, &was) != 0 || fstat(made, &is) != 0) ThrowErrno();
  // Only root may give a file away; anyone may give it a group they are in.
  // The owner comes first, since changing it may clear bits that the mode
  // sets. A file that has them already is left alone, so that a run that
  // may not change owners needs no such call.
  if (geteuid() == 0) {
    what = TakeOverStep::kOwner;
    if ((was.st_uid != is.st_uid || was.st_gid != is.st_gid) &&
        fchown(made, was.st_uid, was.st_gid) != 0) {
      ThrowErrno();
    }
  } else if (was.st_uid != geteuid() && IsOwnFolderOfOneWriter(folder)) {
    // What another user (root, by hand) left in the user's own folder is
    // theirs to replace with a file of their own.
    if (IsInGroup(was.st_gid)) TakeOverGroup(made, is, was.st_gid, what);
  } else {
    TakeOverGroup(made, is, was.st_gid, what);
  }
  what = TakeOverStep::kMode;
  if (fchmod(made, was.st_mode & 0777) != 0) ThrowErrno();
}

void FlushToDisk(int file) {
  int result;
  do {
    result = fsync(file);
  } while (result != 0 && errno == EINTR);
  if (result != 0) ThrowErrno();
}

bool Rewind(int file) { return lseek(file, 0, SEEK_SET) == 0; }

// --- The checker ---------------------------------------------------------------

std::string_view WhereThePactesterComesFrom() { return "Debian package libpacparser1"; }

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
// pid. Throws Failure when it cannot be started.
pid_t SpawnInOwnGroup(const std::vector<std::string>& words, int file, const Pipe& out,
                      const Pipe& err) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Pipe report;  // closed by a successful exec, else it carries the error
  if (!report.Open()) ThrowErrno();
  const pid_t run = getpid();
  EndSignalsBlocked blocked;
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno();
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
    throw PosixFailure(error);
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
  if (!out.Open() || !err.Open()) ThrowErrno();
  const pid_t pid = SpawnInOwnGroup(words, file, out, err);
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

// --- The run's streams and signals -------------------------------------------------

void OpenMissingStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the missing stream's.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != stream) close(null);
  }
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

}  // namespace publish_os
