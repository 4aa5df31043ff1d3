// The run's temporary file on POSIX: made exclusively in the held folder,
// given PAC's access, flushed, and renamed onto PAC.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "publish_os/end_state_posix.h"
#include "publish_os/new_file.h"
#include "publish_os/owners_posix.h"
#include "publish_os/posix_calls.h"
#include "publish_os/run_names.h"

namespace publish_os {

namespace {

constexpr time_t kLeftForSeconds = 60 * 60;

// Removes the entry `name` of the folder when it is a temporary file that
// a killed run of this user's left: a regular file of one name, unchanged
// for an hour.
void RemoveWhenLeft(int folder, const std::string& name, time_t now) {
  platform::File file(OpenAtRetried(folder, name.c_str(), kLookOnly | O_NOFOLLOW | O_CLOEXEC));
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

namespace {

// `failure` marked as one of `kind`.
Failure Of(Failure::Kind kind, Failure failure) {
  failure.kind = kind;
  return failure;
}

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
  return fstat(folder.descriptor(), &info) == 0 && publish_os::IsOwnFolderOfOneWriter(info);
}

// Gives `made` the group `group` that `old` has, when it has another.
void TakeOverGroup(int made, struct stat& is, gid_t group) {
  if (group == is.st_gid) return;
  if (fchown(made, static_cast<uid_t>(-1), group) != 0) {
    throw Of(Failure::Kind::kGroup, PosixFailure(errno));
  }
  is.st_gid = group;
}

// The permission bits that `made`, of the group `made_group`, takes from
// the old file `was`. A group other than the old one may do no more than
// the old file let others do: its members were others to the old file.
mode_t TakenMode(const struct stat& was, gid_t made_group) {
  const mode_t mode = was.st_mode & 0777;
  if (made_group == was.st_gid) return mode;
  const mode_t group_and_others = mode & (mode << 3) & S_IRWXG;
  return (mode & ~S_IRWXG) | group_and_others;
}

}  // namespace

NewFile::NewFile(const HeldFolder& folder, const std::string& name, const std::string& pac_name,
                 std::string shown)
    : folder_(folder), name_(name), pac_name_(pac_name), shown_(std::move(shown)) {
  if (name.size() >= sizeof temporary_name || pac_name.size() >= sizeof temporary_pac_name) {
    throw PosixFailure(ENAMETOOLONG);
  }
  EndSignalsBlocked blocked;
  file_ = platform::File(
      OpenAtRetried(folder.descriptor(), name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file_.is_open()) {
    const int code = errno;
    throw Of(code == EEXIST ? Failure::Kind::kNameTaken : Failure::Kind::kCall, PosixFailure(code));
  }
  struct stat info;
  if (fstat(file_.get(), &info) != 0) {
    const int code = errno;
    unlinkat(folder.descriptor(), name.c_str(), 0);
    throw PosixFailure(code);
  }
  temporary_folder = folder.descriptor();
  std::memcpy(temporary_name, name.c_str(), name.size() + 1);
  std::memcpy(temporary_pac_name, pac_name.c_str(), pac_name.size() + 1);
  temporary_device = info.st_dev;
  temporary_inode = info.st_ino;
  temporary_made = 1;
}

NewFile::~NewFile() {
  file_.Close();
  if (placed_) return;
  EndSignalsBlocked blocked;
  unlinkat(temporary_folder, temporary_name, 0);
  RemovePacNameOfTemporaryFile();
  temporary_made = 0;
}

void NewFile::TakeOverAccess(const platform::File& old) {
  const int made = file_.get();
  if (!old.is_open()) {
    if (fchmod(made, 0644) != 0) throw Of(Failure::Kind::kMode, PosixFailure(errno));
    return;
  }
  struct stat was;
  struct stat is;
  if (fstat(old.get(), &was) != 0 || fstat(made, &is) != 0) {
    throw Of(Failure::Kind::kMode, PosixFailure(errno));
  }
  // Only root may give a file away; anyone may give it a group they are in.
  // The owner comes first, since changing it may clear bits that the mode
  // sets. A file that has them already is left alone, so that a run that
  // may not change owners needs no such call.
  if (geteuid() == 0) {
    if ((was.st_uid != is.st_uid || was.st_gid != is.st_gid) &&
        fchown(made, was.st_uid, was.st_gid) != 0) {
      throw Of(Failure::Kind::kOwner, PosixFailure(errno));
    }
    is.st_gid = was.st_gid;
  } else if (was.st_uid != geteuid() && IsOwnFolderOfOneWriter(folder_)) {
    // What another user (root, by hand) left in the user's own folder is
    // theirs to replace with a file of their own.
    if (IsInGroup(was.st_gid)) TakeOverGroup(made, is, was.st_gid);
  } else {
    TakeOverGroup(made, is, was.st_gid);
  }
  if (fchmod(made, TakenMode(was, is.st_gid)) != 0) {
    throw Of(Failure::Kind::kMode, PosixFailure(errno));
  }
}

void NewFile::Flush() {
  int result;
  do {
    result = fsync(file_.get());
  } while (result != 0 && errno == EINTR);
  if (result != 0) ThrowErrno();
}

void NewFile::Rewind() {
  if (!platform::Rewind(file_.get())) ThrowErrno();
}

NewFile::Standing NewFile::Check() const {
  struct stat named;
  if (fstatat(folder_.descriptor(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != temporary_device || named.st_ino != temporary_inode) {
    return Standing::kReplaced;
  }
  struct stat open;
  if (fstat(file_.get(), &open) != 0 || open.st_nlink != 1) return Standing::kLinked;
  return Standing::kAlone;
}

void NewFile::EndWriting() {
  if (!file_.Close()) ThrowErrno();
}

std::optional<Failure> NewFile::Replace() {
  // From here on the exit status must tell what became of PAC, so no signal
  // may end the run any more.
  const sigset_t signals = EndSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  if (renameat(folder_.descriptor(), name_.c_str(), folder_.descriptor(), pac_name_.c_str()) != 0) {
    ThrowErrno();
  }
  placed_ = true;
  temporary_made = 0;
  // Whoever may rename in the folder (its owner alone, under the folder
  // rule) could have put something else under the new file's name between
  // the last check and the rename; no rename takes a file by its identity.
  // Then that is PAC now, and the run must not say that it published.
  struct stat placed;
  if (fstatat(folder_.descriptor(), pac_name_.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
      placed.st_dev != temporary_device || placed.st_ino != temporary_inode) {
    Failure replaced{"something else took its name meanwhile"};
    replaced.kind = Failure::Kind::kReplaced;
    throw replaced;
  }
  // A rename onto another name of the same file changes nothing, and leaves
  // the temporary name where it was.
  struct stat left;
  if (fstatat(folder_.descriptor(), name_.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
      left.st_dev == temporary_device && left.st_ino == temporary_inode) {
    unlinkat(folder_.descriptor(), name_.c_str(), 0);
  }
  // The rename is durable only once the folder's entries are on the disk.
  if (fsync(folder_.descriptor()) != 0) return PosixFailure(errno);
  return std::nullopt;
}

}  // namespace publish_os
