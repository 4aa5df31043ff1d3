// The walk on POSIX. Every check is made with fstat on the descriptor of
// what was opened, and what is used is that descriptor: nothing is looked
// up twice by name.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "publish_os/owners_posix.h"
#include "publish_os/posix_calls.h"
#include "publish_os/walk.h"

namespace publish_os {
namespace {

// The folder above the absolute `name`.
std::string ParentName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : name.substr(0, slash);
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

// Links followed in one walk, as the kernel allows.
constexpr int kMostLinks = 40;

// Checks the open folder `folder`, named `name`, and every folder above
// it up to the root, each by its own descriptor.
void CheckUpFrom(int folder, std::string name) {
  platform::File current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) throw Unchecked(name, errno);
  for (;;) {
    struct stat info;
    if (fstat(current.get(), &info) != 0) throw Unchecked(name, errno);
    CheckFolder(info, name);
    platform::File parent(OpenAtRetried(current.get(), "..", kLookOnly | O_DIRECTORY | O_CLOEXEC));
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
  platform::File folder;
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
void Enter(Walk& walk, platform::File folder, std::string here) {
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
  platform::File start(
      OpenAtRetried(AT_FDCWD, absolute ? "/" : ".", kLookOnly | O_DIRECTORY | O_CLOEXEC));
  if (start.get() < 0) ThrowErrno();
  Enter(walk, std::move(start), absolute ? "/" : CurrentFolderName());
  return walk;
}

// An entry of the walk's folder, opened without following it.
struct Entry {
  platform::File file;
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
  entry.file = platform::File(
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
    platform::File root(OpenAtRetried(AT_FDCWD, "/", kLookOnly | O_DIRECTORY | O_CLOEXEC));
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
    platform::File parent(
        OpenAtRetried(walk.folder.get(), "..", kLookOnly | O_DIRECTORY | O_CLOEXEC));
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
platform::File OpenReachedFile(const Reached& reached) {
  platform::File file(OpenAtRetried(reached.walk.folder.get(), reached.step.c_str(),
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
  return file;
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

// A walk that stands in the held folder, which was checked when it was
// reached.
Walk WalkFrom(const HeldFolder& folder) {
  Walk walk;
  walk.folder = platform::File(fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0));
  if (walk.folder.get() < 0) ThrowErrno();
  if (fstat(walk.folder.get(), &walk.folder_info) != 0) ThrowErrno();
  walk.here = folder.shown();
  return walk;
}

// True when the running user is in the group `group`.
bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// True when the running user may run the file `info` by its mode: root by
// any execute bit, others by the one of its owner, its group or the rest,
// whichever they are.
bool MayRun(const struct stat& info) {
  if (geteuid() == 0) return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (info.st_uid == geteuid()) return (info.st_mode & S_IXUSR) != 0;
  if (InGroup(info.st_gid)) return (info.st_mode & S_IXGRP) != 0;
  return (info.st_mode & S_IXOTH) != 0;
}

}  // namespace

std::string_view FolderSeparators() { return "/"; }

HeldFolder WalkToFolder(const std::string& prefix) {
  Walk walk = StartFor(prefix);
  WalkSteps(walk, StepsOf(prefix));
  // Held open for reading, which flushing it and listing it need.
  platform::File folder(OpenAtRetried(walk.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) ThrowErrno();
  return HeldFolder(std::move(folder), walk.here);
}

OpenedEntry OpenPac(const HeldFolder& folder, const std::string& name) {
  const Reached reached = ReachEntry(WalkFrom(folder), name);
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

OpenedEntry OpenProgram(const HeldFolder& folder, const std::string& name) {
  Reached reached = ReachEntry(WalkFrom(folder), name);
  OpenedEntry opened;
  opened.kind = KindOf(reached);
  if (opened.kind != Kind::kFile) return opened;
  // The descriptor that the entry was reached and checked by is the one
  // that runs it: no name is looked up again.
  const struct stat& info = reached.entry.info;
  if (IsForeign(info)) throw RiskIn(Reason::kForeignEntry, info, reached.entry.name);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw RiskIn(Reason::kOthersMayWrite, info, reached.entry.name);
  }
  if (!MayRun(info)) {
    opened.kind = Kind::kOther;
    return opened;
  }
  opened.file = std::move(reached.entry.file);
  return opened;
}

}  // namespace publish_os
