// The run's lock and its own files beside PAC on POSIX, in-process: the
// lock, flock on PAC's folder until it goes, which makes nothing beside PAC
// and leaves what older versions left there, and the temporary file, made
// new, checked, put in PAC's place or removed, with what killed runs left.
// A call that could wait for ever, or that blocks the end signals for
// good, runs in a child (testsupport/in_child.h); so does a lock held by
// another run.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/platform.h"
#include "publish_os/end_signals.h"
#include "publish_os/failure.h"
#include "publish_os/new_file.h"
#include "publish_os/publish_lock.h"
#include "publish_os/walk.h"
#include "testsupport/descriptors.h"
#include "testsupport/file_status.h"
#include "testsupport/in_child.h"
#include "testsupport/test_files.h"

namespace publish_os {
namespace {

namespace fs = std::filesystem;
using testsupport::DeepSnapshot;
using testsupport::IsOpen;
using testsupport::OpenDescriptors;
using testsupport::OutcomeInChild;

constexpr uid_t kNobody = 65534;
constexpr gid_t kUsers = 100;
constexpr char kPac[] = "proxy.pac";
// The name of the lock file that older versions kept beside PAC.
constexpr char kOldLock[] = ".proxy.pac-lock";
constexpr char kTemporary[] = ".proxy.pac.quenvar-abcdefghij";
// Longer than a child is given to end (5 s), so that a lock that waits
// when it should not shows as a child that hangs, not as a refusal.
constexpr std::chrono::seconds kLockBound{60};

std::string ReasonName(Reason reason) {
  switch (reason) {
    case Reason::kForeignOwner:
      return "kForeignOwner";
    case Reason::kOthersMayWrite:
      return "kOthersMayWrite";
    case Reason::kForeignEntry:
      return "kForeignEntry";
    case Reason::kManyLinks:
      return "kManyLinks";
    case Reason::kUnchecked:
      return "kUnchecked";
    case Reason::kRelativeName:
      return "kRelativeName";
  }
  return "an unknown reason";
}

// What the entry `path` is: its type, mode, number of names and, for a
// regular file, whether someone holds its lock.
std::string EntryState(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::ostringstream state;
  if (S_ISREG(info.st_mode)) {
    state << "file";
  } else if (S_ISLNK(info.st_mode)) {
    state << "link";
  } else if (S_ISFIFO(info.st_mode)) {
    state << "pipe";
  } else {
    state << "other";
  }
  state << " " << std::oct << (info.st_mode & 07777) << std::dec << " " << info.st_nlink
        << (info.st_nlink == 1 ? " name" : " names");
  if (info.st_uid != geteuid()) state << " of user " << info.st_uid;
  if (S_ISREG(info.st_mode)) {
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool free = file >= 0 && flock(file, LOCK_EX | LOCK_NB) == 0;
    if (file >= 0) close(file);
    state << (free ? " unlocked" : " locked");
  }
  return state.str();
}

// Whether the folder `path` is locked: a lock of the test's own, on an
// open of the folder of its own, is refused then.
std::string FolderLock(const std::string& path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::string("unopened: ") + std::strerror(errno);
  std::string state = "unlocked";
  if (flock(folder, LOCK_EX | LOCK_NB) != 0) {
    state = errno == EWOULDBLOCK ? "locked" : std::string("unlockable: ") + std::strerror(errno);
  }
  close(folder);  // and the test's own lock with it
  return state;
}

// The names in the folder `path`, sorted: "[a, b]".
std::string Names(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.insert(entry.path().filename().string());
  }
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return "[" + text + "]";
}

// True when /proc/locks shows someone waiting for a flock on the folder
// `path`, matched by its inode number alone.
bool SomeoneWaitsFor(const std::string& path) {
  struct stat folder;
  if (stat(path.c_str(), &folder) != 0) return false;
  const std::string inode = ":" + std::to_string(folder.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, how, access, pid, file;
    if (fields >> number >> arrow >> kind >> how >> access >> pid >> file && arrow == "->" &&
        kind == "FLOCK" && file.size() > inode.size() &&
        file.compare(file.size() - inode.size(), inode.size(), inode) == 0) {
      return true;
    }
  }
  return false;
}

// SIGALRM's handler in a child that takes the lock, so that the test sees
// whether the lock gives it back.
void AlarmOfTheTest(int) {}

// What the lock left of its alarm in this process: nothing, when the
// interval timer is off and SIGALRM's handler is AlarmOfTheTest again.
std::string AlarmLeft() {
  itimerval timer;
  struct sigaction handler;
  if (getitimer(ITIMER_REAL, &timer) != 0 || sigaction(SIGALRM, nullptr, &handler) != 0) {
    return std::string("unseen alarm: ") + std::strerror(errno);
  }
  const bool timer_set = timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
  const bool handler_changed = handler.sa_handler != AlarmOfTheTest;
  if (!timer_set && !handler_changed) return "no alarm left";
  return std::string(timer_set ? "a timer set" : "no timer") +
         (handler_changed ? " and another SIGALRM handler" : "");
}

// The lock for PAC in a folder, taken in another process (a forked child
// of the test's) and held from construction until Release; or, with
// kUntilWaitedFor, until /proc/locks shows someone waiting for it, or
// 3 s, less than a child is given to end, have passed. Just before it lets
// go, it says so.
class LockHolder {
 public:
  enum class Hold { kUntilReleased, kUntilWaitedFor };

  LockHolder(const std::string& folder, Hold hold) {
    int taken[2];
    if (pipe2(taken, O_CLOEXEC) != 0) return;
    if (pipe2(release_, O_CLOEXEC) != 0 || pipe2(letting_go_, O_CLOEXEC) != 0) {
      close(taken[0]);
      close(taken[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(taken[0]);
      HoldAndLetGo(folder, hold, taken[1]);
    }
    close(taken[1]);
    char byte = 0;
    taken_ = pid_ > 0 && read(taken[0], &byte, 1) == 1;
    close(taken[0]);
  }
  ~LockHolder() {
    Release();
    for (const int end : {release_[0], release_[1], letting_go_[0], letting_go_[1]}) {
      if (end >= 0) close(end);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether it took the lock.
  bool taken() const { return taken_; }

  // Whether it has said that it lets go; a child forked since may ask too.
  bool LettingGo() const {
    pollfd said = {letting_go_[0], POLLIN, 0};
    return poll(&said, 1, 0) == 1;
  }

  // Tells it to let go and waits for its end: true when it ended well.
  bool Release() {
    if (pid_ <= 0) return false;
    const bool told = write(release_[1], "r", 1) == 1;
    int status = 0;
    const bool reaped = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return told && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  // In the child: takes the lock, says so through `taken`, holds it as
  // `hold` asks and says through letting_go_ that it lets go.
  [[noreturn]] void HoldAndLetGo(const std::string& folder, Hold hold, int taken) const {
    try {
      const HeldFolder held = WalkToFolder(folder + "/");
      const PublishLock lock(held, kPac, kLockBound);
      if (write(taken, "t", 1) != 1) _exit(1);
      const auto deadline =
          std::chrono::steady_clock::now() +
          (hold == Hold::kUntilWaitedFor ? std::chrono::seconds(3) : std::chrono::seconds(20));
      pollfd release = {release_[0], POLLIN, 0};
      // A poll that fails ends the hold too: the test then sees a lock
      // let go early, never one held for ever.
      while (std::chrono::steady_clock::now() < deadline && poll(&release, 1, 10) == 0 &&
             !(hold == Hold::kUntilWaitedFor && SomeoneWaitsFor(folder))) {
      }
      if (write(letting_go_[1], "g", 1) != 1) _exit(1);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }

  int release_[2] = {-1, -1};
  int letting_go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool taken_ = false;
};

class RunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path().string();
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    MakeFolder("own", 0755);
    MakeFolder("sticky", 01777);
    MakeFolder("outside", 0755);
    testsupport::WriteBytes(Path("outside/secret"), "the bytes of a file outside\n");
    ASSERT_EQ(chmod(Path("outside/secret").c_str(), 0600), 0);
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Short(const std::string& text) const {
    return text.rfind(root_, 0) == 0 ? "S" + text.substr(root_.size()) : text;
  }
  void MakeFolder(const std::string& relative, mode_t mode) const {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0700), 0) << relative;
    ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  void MakeFile(const std::string& relative, mode_t mode) const {
    testsupport::WriteBytes(Path(relative), relative);
    ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  HeldFolder Held(const std::string& relative) const { return WalkToFolder(Path(relative) + "/"); }

  // What `call` gives, or what it threw.
  std::string Guarded(const std::function<std::string()>& call) const {
    try {
      return call();
    } catch (const RiskFound& found) {
      return "risk " + ReasonName(found.risk.reason) + " " + Short(found.risk.name);
    } catch (const Failure& failure) {
      return "failure " + failure.reason;
    }
  }

  // In a child of root's: gives up root's rights for those of user 65534,
  // in the groups `groups`; the empty text, or why it could not.
  static std::string BecomeNobody(const std::vector<gid_t>& groups) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      return std::string("cannot become user 65534: ") + std::strerror(errno);
    }
    return "";
  }

  // In a child: takes the lock for PAC in `folder`, and says whether the
  // folder is locked and what it holds while the lock is held, and whether
  // it is locked once the lock has gone.
  std::string LockIn(const std::string& folder) const {
    return OutcomeInChild([&] {
      return Guarded([&] {
        const HeldFolder held = Held(folder);
        std::string while_held;
        {
          const PublishLock lock(held, kPac, kLockBound);
          while_held = FolderLock(Path(folder)) + ", holding " + Names(Path(folder));
        }
        return "held: " + while_held + "; gone: " + FolderLock(Path(folder));
      });
    });
  }

  testsupport::ScratchFolder scratch_;
  std::string root_;
};

// The lock is on PAC's folder itself and makes nothing in it, in a folder
// of the user's own and in one that anyone may add to; it goes with its
// object, for any PAC name, and takes along its descriptor.
TEST_F(RunFilesTest, LockIsOnPacsFolderAndGoesWithItsObject) {
  MakeFile(std::string("own/") + kPac, 0644);
  EXPECT_EQ(LockIn("own"), "held: locked, holding [proxy.pac]; gone: unlocked");
  EXPECT_EQ(LockIn("sticky"), "held: locked, holding []; gone: unlocked");
  const std::string longest_pac(NAME_MAX, 'p');
  EXPECT_EQ(OutcomeInChild([&] {
              return Guarded([&] {
                const HeldFolder held = Held("sticky");
                const std::set<int> before = OpenDescriptors();
                { const PublishLock first(held, longest_pac, kLockBound); }
                { const PublishLock second(held, "b.pac", kLockBound); }
                return std::string(OpenDescriptors() == before ? "no descriptor left"
                                                               : "descriptors changed") +
                       ", " + FolderLock(Path("sticky")) + ", holding " + Names(Path("sticky"));
              });
            }),
            "no descriptor left, unlocked, holding []");
}

// The lock file that older versions kept beside PAC, whatever it is now,
// is neither used nor removed: the lock is taken past it at once, though
// an older run holds it, and it is left as it was, with what it leads to.
TEST_F(RunFilesTest, OlderVersionsLockFileIsNeitherUsedNorRemoved) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool needs_root;  // to leave a file of another user's
  } plants[] = {
      {"a file of the user's", [&](const std::string& lock) { MakeFile(lock, 0600); }, false},
      {"a file its group may read", [&](const std::string& lock) { MakeFile(lock, 0640); }, false},
      {"a file of another user's",
       [&](const std::string& lock) {
         MakeFile(lock, 0600);
         ASSERT_EQ(chown(Path(lock).c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a file with another name",
       [&](const std::string& lock) {
         MakeFile(lock, 0600);
         ASSERT_EQ(link(Path(lock).c_str(), Path(lock + "-other").c_str()), 0);
       },
       false},
      {"a link to a file outside",
       [&](const std::string& lock) {
         ASSERT_EQ(symlink(Path("outside/secret").c_str(), Path(lock).c_str()), 0);
       },
       false},
      {"a link to nothing",
       [&](const std::string& lock) {
         ASSERT_EQ(symlink(Path("outside/missing").c_str(), Path(lock).c_str()), 0);
       },
       false},
      {"a pipe", [&](const std::string& lock) { ASSERT_EQ(mkfifo(Path(lock).c_str(), 0600), 0); },
       false},
  };
  // The older run, holding the lock on what a link leads to as well.
  const int secret = open(Path("outside/secret").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(secret, 0);
  const platform::File secret_held(secret);
  ASSERT_EQ(flock(secret, LOCK_EX | LOCK_NB), 0);
  const auto outside = DeepSnapshot(Path("outside"));
  for (const char* folder : {"own", "sticky"}) {
    for (const auto& p : plants) {
      if (p.needs_root && geteuid() != 0) continue;
      SCOPED_TRACE(std::string(folder) + ": " + p.what);
      const std::string lock = std::string(folder) + "/" + kOldLock;
      p.plant(lock);
      platform::File older_run;
      if (testsupport::InfoOf(Path(lock)).regular) {
        older_run = platform::File(open(Path(lock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_TRUE(older_run.is_open());
        ASSERT_EQ(flock(older_run.get(), LOCK_EX | LOCK_NB), 0);
      }
      const std::string before = EntryState(Path(lock));
      const ino_t inode = testsupport::InfoOf(Path(lock)).inode;
      const std::string names = Names(Path(folder));
      EXPECT_EQ(LockIn(folder), "held: locked, holding " + names + "; gone: unlocked");
      EXPECT_EQ(EntryState(Path(lock)), before);
      EXPECT_EQ(testsupport::InfoOf(Path(lock)).inode, inode);
      EXPECT_EQ(DeepSnapshot(Path("outside")), outside);
      older_run = platform::File();
      std::remove(Path(lock).c_str());
      std::remove(Path(lock + "-other").c_str());
    }
  }
}

// A user other than root takes the lock past a lock file that root left,
// in a folder of their own and in one that anyone may add to, and leaves
// it to root as it was.
TEST_F(RunFilesTest, OlderVersionsLockFileOfRootsIsLeftToIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock file of root's";
  MakeFolder("users", 0755);
  ASSERT_EQ(chown(Path("users").c_str(), kNobody, kNobody), 0);
  for (const char* folder : {"users", "sticky"}) {
    SCOPED_TRACE(folder);
    const std::string lock = std::string(folder) + "/" + kOldLock;
    MakeFile(lock, 0600);
    const std::string before = EntryState(Path(lock));
    const ino_t inode = testsupport::InfoOf(Path(lock)).inode;
    const std::string outcome = OutcomeInChild([&] {
      const std::string became = BecomeNobody({});
      if (!became.empty()) return became;
      return Guarded([&] {
        const HeldFolder held = Held(folder);
        const PublishLock taken(held, kPac, kLockBound);
        return FolderLock(Path(folder)) + ", holding " + Names(Path(folder));
      });
    });
    EXPECT_EQ(outcome, "locked, holding [.proxy.pac-lock]");
    EXPECT_EQ(EntryState(Path(lock)), before);
    EXPECT_EQ(testsupport::InfoOf(Path(lock)).inode, inode);
    std::remove(Path(lock).c_str());
  }
}

// A lock in the folder that another run holds waits for it to go, for the
// same PAC or another, and then holds the folder, its alarm gone; a lock
// in another folder is taken at once.
TEST_F(RunFilesTest, LockWaitsForTheOneHeldInItsFolderUntilItGoes) {
  const struct {
    const char* what;
    const char* folder;
    const char* pac;
    std::string expected;
  } cases[] = {
      {"the same PAC", "own", kPac, "after the first went: locked, no alarm left"},
      {"another PAC in the same folder", "own", "other.pac",
       "after the first went: locked, no alarm left"},
      {"a PAC in another folder", "sticky", kPac, "before the first went: locked, no alarm left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LockHolder first(Path("own"), LockHolder::Hold::kUntilWaitedFor);
    ASSERT_TRUE(first.taken()) << "the first lock was not taken";
    const std::string second = OutcomeInChild([&] {
      return Guarded([&] {
        signal(SIGALRM, AlarmOfTheTest);
        const HeldFolder held = Held(c.folder);
        const PublishLock lock(held, c.pac, kLockBound);
        return std::string(first.LettingGo() ? "after the first went: "
                                             : "before the first went: ") +
               FolderLock(Path(c.folder)) + ", " + AlarmLeft();
      });
    });
    EXPECT_EQ(second, c.expected);
    EXPECT_TRUE(first.Release());
  }
}

// The wait for a lock that another run holds all the while ends at the
// bound, not before, with a Failure of kind kBusy, and leaves neither a
// descriptor nor its alarm behind.
TEST_F(RunFilesTest, WaitForTheLockEndsAtTheBoundAsBusy) {
  LockHolder first(Path("own"), LockHolder::Hold::kUntilReleased);
  ASSERT_TRUE(first.taken()) << "the first lock was not taken";
  for (const std::chrono::seconds bound : {std::chrono::seconds(0), std::chrono::seconds(1)}) {
    SCOPED_TRACE(bound.count());
    const std::string outcome = OutcomeInChild([&] {
      signal(SIGALRM, AlarmOfTheTest);
      const HeldFolder held = Held("own");
      const std::set<int> before = OpenDescriptors();
      const auto start = std::chrono::steady_clock::now();
      try {
        const PublishLock lock(held, kPac, bound);
        return std::string("taken");
      } catch (const Failure& failure) {
        const bool at_bound = std::chrono::steady_clock::now() - start >= bound;
        return std::string(failure.kind == Failure::Kind::kBusy ? "busy: " : "another kind: ") +
               failure.reason + (at_bound ? ", at the bound, " : ", before the bound, ") +
               (OpenDescriptors() == before ? "no descriptor left, " : "descriptors changed, ") +
               AlarmLeft();
      }
    });
    EXPECT_EQ(outcome, "busy: " + std::string(std::strerror(EWOULDBLOCK)) +
                           ", at the bound, no descriptor left, no alarm left");
  }
  EXPECT_FALSE(first.LettingGo()) << "the first let go during the wait";
  EXPECT_TRUE(first.Release());
}

// The lock is on the folder that the run holds, reached again through it:
// what has been put under the folder's name since is left unlocked.
TEST_F(RunFilesTest, LockIsOnTheHeldFolderWhateverHasItsNameNow) {
  const struct {
    const char* what;
    std::function<int()> put;
  } cases[] = {
      {"another folder", [&] { return mkdir(Path("own").c_str(), 0755); }},
      {"a link to another folder",
       [&] { return symlink(Path("sticky").c_str(), Path("own").c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outcome = OutcomeInChild([&] {
      return Guarded([&] {
        const HeldFolder held = Held("own");
        if (rename(Path("own").c_str(), Path("moved").c_str()) != 0 || c.put() != 0) {
          return std::string("not replaced: ") + std::strerror(errno);
        }
        const PublishLock lock(held, kPac, kLockBound);
        return "the held one " + FolderLock(Path("moved")) + ", what has its name " +
               FolderLock(Path("own"));
      });
    });
    EXPECT_EQ(outcome, "the held one locked, what has its name unlocked");
    fs::remove(Path("own"));
    ASSERT_EQ(rename(Path("moved").c_str(), Path("own").c_str()), 0);
  }
}

// The temporary file is new, its owner's alone, and goes with its object.
TEST_F(RunFilesTest, TemporaryFileIsNewAndItsOwnersAlone) {
  const HeldFolder folder = Held("own");
  const std::set<int> before = OpenDescriptors();
  // A shorter name after a longer one goes by its own name.
  for (const std::string name :
       {".a-longer-name-than-the-next.pac.quenvar-abcdefghij", kTemporary}) {
    SCOPED_TRACE(name);
    {
      const NewFile made(folder, name, kPac, name);
      EXPECT_EQ(EntryState(Path("own/" + name)), "file 600 1 name unlocked");
      EXPECT_EQ(write(made.descriptor(), "new", 3), 3);
      EXPECT_EQ(made.Check(), NewFile::Standing::kAlone);
    }
    EXPECT_EQ(EntryState(Path("own/" + name)), "missing");
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Whatever has the name already is left as it was, and is not followed.
TEST_F(RunFilesTest, TemporaryNameTakenIsLeftAsItWas) {
  const std::string name = Path(std::string("own/") + kTemporary);
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a file", [&] { MakeFile(std::string("own/") + kTemporary, 0644); }},
      {"a link to a file",
       [&] { ASSERT_EQ(symlink(Path("outside/secret").c_str(), name.c_str()), 0); }},
      {"a link to nothing",
       [&] { ASSERT_EQ(symlink(Path("outside/missing").c_str(), name.c_str()), 0); }},
      {"a folder", [&] { MakeFolder(std::string("own/") + kTemporary, 0755); }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); }},
  };
  const HeldFolder folder = Held("own");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const auto snapshot = DeepSnapshot(root_);
    try {
      const NewFile made(folder, kTemporary, kPac, kTemporary);
      ADD_FAILURE() << "made over it";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.reason, std::strerror(EEXIST));
      EXPECT_EQ(failure.kind, Failure::Kind::kNameTaken);
    }
    EXPECT_EQ(DeepSnapshot(root_), snapshot);
    fs::remove(name);
  }
}

// A name that cannot be kept whole for the end-signal handler is refused
// before anything is made.
TEST_F(RunFilesTest, TemporaryNamesTooLongAreRefusedBeforeAnythingIsMade) {
  const std::string too_long(NAME_MAX + 1, 'n');
  const struct {
    const char* what;
    std::string name;
    std::string pac;
  } cases[] = {{"a temporary name too long", too_long, kPac},
               {"a PAC name too long", kTemporary, too_long}};
  const HeldFolder folder = Held("own");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const NewFile made(folder, c.name, c.pac, c.name);
      ADD_FAILURE() << "made";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.reason, std::strerror(ENAMETOOLONG));
      EXPECT_EQ(failure.kind, Failure::Kind::kCall) << "taken for a name that something has";
    }
    EXPECT_TRUE(fs::is_empty(Path("own")));
  }
}

// Check tells whether the name still leads to the open file, and to it
// alone.
TEST_F(RunFilesTest, CheckTellsWhatBecameOfTheTemporaryName) {
  using Standing = NewFile::Standing;
  const std::string name = Path(std::string("own/") + kTemporary);
  const struct {
    const char* what;
    std::function<void()> change;
    Standing expected;
  } cases[] = {
      {"nothing", [] {}, Standing::kAlone},
      {"another name made", [&] { ASSERT_EQ(link(name.c_str(), Path("own/other").c_str()), 0); },
       Standing::kLinked},
      {"its name removed", [&] { ASSERT_EQ(unlink(name.c_str()), 0); }, Standing::kReplaced},
      {"another file moved onto its name",
       [&] {
         MakeFile("own/other", 0600);
         ASSERT_EQ(rename(Path("own/other").c_str(), name.c_str()), 0);
       },
       Standing::kReplaced},
  };
  const HeldFolder folder = Held("own");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const NewFile made(folder, kTemporary, kPac, kTemporary);
    c.change();
    EXPECT_EQ(made.Check(), c.expected);
    std::remove(Path("own/other").c_str());
  }
}

// Ending the writing closes the file once, and the object then holds none.
TEST_F(RunFilesTest, EndWritingClosesTheFileOnce) {
  const HeldFolder folder = Held("own");
  const std::set<int> before = OpenDescriptors();
  {
    NewFile made(folder, kTemporary, kPac, kTemporary);
    const int file = made.descriptor();
    made.EndWriting();
    EXPECT_FALSE(IsOpen(file));
    EXPECT_EQ(made.descriptor(), -1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Replace puts the written file in PAC's place, leaves no temporary name,
// and the object's end leaves PAC be; so when PAC's name was already
// another name of it. In a child: it blocks the end signals for good.
TEST_F(RunFilesTest, ReplacePutsTheFileInPacsPlace) {
  const std::string pac = Path(std::string("own/") + kPac);
  const std::string temporary = Path(std::string("own/") + kTemporary);
  const struct {
    const char* what;
    bool pac_there;
    bool pac_linked;  // PAC's name made another name of the new file
  } cases[] = {{"PAC there", true, false},
               {"PAC missing", false, false},
               {"PAC's name another name of it", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pac_there) MakeFile(std::string("own/") + kPac, 0644);
    const std::string outcome = OutcomeInChild([&] {
      return Guarded([&] {
        const HeldFolder folder = Held("own");
        std::optional<Failure> flush_failure;
        {
          NewFile made(folder, kTemporary, kPac, kTemporary);
          if (write(made.descriptor(), "new bytes", 9) != 9) return std::string("no write");
          if (c.pac_linked && link(temporary.c_str(), pac.c_str()) != 0)
            return std::string("no link");
          made.EndWriting();
          flush_failure = made.Replace();
        }
        return std::string(flush_failure ? "not flushed: " + flush_failure->reason : "flushed") +
               ", PAC " + testsupport::ReadBytes(pac).value_or("missing") + ", temporary " +
               EntryState(temporary);
      });
    });
    EXPECT_EQ(outcome, "flushed, PAC new bytes, temporary missing");
    std::remove(pac.c_str());
  }
}

// A temporary file that goes unplaced takes along PAC's name when that has
// become another name of it, and only then.
TEST_F(RunFilesTest, TemporaryFileTakesAlongPacsNameOnlyWhenItIsItsOwn) {
  const std::string pac = Path(std::string("own/") + kPac);
  const HeldFolder folder = Held("own");
  // A shorter PAC name after a longer one is taken along by its own name.
  for (const std::string& pac_name :
       {std::string("a-longer-name-than-the-next.pac"), std::string(kPac)}) {
    SCOPED_TRACE(pac_name);
    {
      const NewFile made(folder, kTemporary, pac_name, kTemporary);
      ASSERT_EQ(
          link(Path(std::string("own/") + kTemporary).c_str(), Path("own/" + pac_name).c_str()), 0);
    }
    EXPECT_TRUE(fs::is_empty(Path("own")));
  }
  MakeFile(std::string("own/") + kPac, 0644);
  { const NewFile made(folder, kTemporary, kPac, kTemporary); }
  EXPECT_EQ(testsupport::ReadBytes(pac), std::string("own/") + kPac);
}

// What a killed run left is an hour-old regular file of the user's, of one
// name, named the stem with its mark and ten letters or digits; nothing
// else is touched, however like it: not copies made by hand beside PAC, nor
// what older versions left under their names.
TEST_F(RunFilesTest, RemovesOnlyWhatAKilledRunLeft) {
  const time_t now = time(nullptr);
  const auto file = [&](const std::string& n) { MakeFile("own/" + n, 0600); };
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    time_t age;
    bool removed;
  } cases[] = {
      {".proxy.pac.quenvar-abcdefghij", file, 3630, true},
      {".proxy.pac.quenvar-AZaz09Mm5q", file, 3630, true},
      {".proxy.pac.quenvar-0123456789", file, 3540, false},
      {".proxy.pac.quenvar-ABCDEFGHIJ",
       [&](const std::string& n) {
         MakeFile("own/" + n, 0600);
         ASSERT_EQ(link(Path("own/" + n).c_str(), Path("own/its-other-name").c_str()), 0);
       },
       3630, false},
      {".proxy.pac.quenvar-folderfold", [&](const std::string& n) { MakeFolder("own/" + n, 0700); },
       3630, false},
      {".proxy.pac.quenvar-linklinkli",
       [&](const std::string& n) {
         ASSERT_EQ(symlink(Path("outside/secret").c_str(), Path("own/" + n).c_str()), 0);
       },
       3630, false},
      {".proxy.pac.quenvar-abcdefghi", file, 3630, false},
      {".proxy.pac.quenvar-abcdefghijk", file, 3630, false},
      {".proxy.pac.quenvar-abcdefgh-j", file, 3630, false},
      {".proxy.pac.quenvarabcdefghij", file, 3630, false},
      {".other.pac.quenvar-abcdefghij", file, 3630, false},
      // Copies made by hand, the names of older versions and the Windows lock.
      {".proxy.pac.1767225600", file, 3630, false},
      {".proxy.pac.backup2024", file, 3630, false},
      {".proxy.pac.abcdefghij", file, 3630, false},
      {".proxy.pac-lock", file, 3630, false},
      {".proxy.pac.quenvar-lock", file, 3630, false},
  };
  std::set<std::string> kept = {"its-other-name"};
  for (const auto& c : cases) {
    c.make(c.name);
    const timespec times[2] = {{now - c.age, 0}, {now - c.age, 0}};
    ASSERT_EQ(
        utimensat(AT_FDCWD, Path(std::string("own/") + c.name).c_str(), times, AT_SYMLINK_NOFOLLOW),
        0);
    if (!c.removed) kept.insert(c.name);
  }
  if (geteuid() == 0) {
    // Only root can leave a file of another user's there.
    const std::string theirs = ".proxy.pac.quenvar-theirsthei";
    MakeFile("own/" + theirs, 0600);
    const timespec times[2] = {{now - 3630, 0}, {now - 3630, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("own/" + theirs).c_str(), times, 0), 0);
    ASSERT_EQ(chown(Path("own/" + theirs).c_str(), 65534, 65534), 0);
    kept.insert(theirs);
  }
  const auto outside = DeepSnapshot(Path("outside"));
  const HeldFolder folder = Held("own");
  const std::set<int> before = OpenDescriptors();
  RemoveLeftTemporaryFiles(folder, kPac);
  EXPECT_EQ(OpenDescriptors(), before);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(Path("own"))) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, kept);
  EXPECT_EQ(DeepSnapshot(Path("outside")), outside);
}

// The new file takes the old one's permission bits without the set-id and
// sticky bits, or 0644 when there was none.
TEST_F(RunFilesTest, TakeOverAccessGivesTheNewFileTheOldOnesMode) {
  const struct {
    const char* what;
    mode_t old_mode;  // 0: no old file
    mode_t expected;
  } cases[] = {{"no old file", 0, 0644},
               {"an old file of mode 0640", 0640, 0640},
               {"an old file with the set-id and sticky bits", 07750, 0750}};
  const HeldFolder folder = Held("own");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::File old;
    if (c.old_mode != 0) {
      MakeFile("own/old", c.old_mode);
      old = platform::File(open(Path("own/old").c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(old.is_open());
    }
    NewFile made(folder, kTemporary, kPac, kTemporary);
    made.TakeOverAccess(old);
    struct stat info;
    ASSERT_EQ(fstat(made.descriptor(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    std::remove(Path("own/old").c_str());
  }
}

// An old file that cannot be looked at gives nothing, and says why.
TEST_F(RunFilesTest, TakeOverAccessFailsWhenTheOldFileCannotBeLookedAt) {
  const HeldFolder folder = Held("own");
  NewFile made(folder, kTemporary, kPac, kTemporary);
  const int number = dup(made.descriptor());
  ASSERT_GE(number, 0);
  ASSERT_EQ(close(number), 0);
  // A number that nothing has open, given up again unclosed.
  platform::File closed(number);
  try {
    made.TakeOverAccess(closed);
    ADD_FAILURE() << "it took over from a descriptor that is not open";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.reason, std::strerror(EBADF));
  }
  closed.Release();
  struct stat info;
  ASSERT_EQ(fstat(made.descriptor(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Root gives the new file the old one's owner and group, whichever of the
// two differs from its own.
TEST_F(RunFilesTest, TakeOverAccessGivesRootsNewFileTheOldOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const struct {
    uid_t owner;
    gid_t group;
  } cases[] = {{65534, 0}, {0, 65534}, {65534, 65534}};
  const HeldFolder folder = Held("own");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group));
    MakeFile("own/old", 0640);
    ASSERT_EQ(chown(Path("own/old").c_str(), c.owner, c.group), 0);
    const platform::File old(open(Path("own/old").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(old.is_open());
    NewFile made(folder, kTemporary, kPac, kTemporary);
    made.TakeOverAccess(old);
    struct stat info;
    ASSERT_EQ(fstat(made.descriptor(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    std::remove(Path("own/old").c_str());
  }
}

// A user who replaces another user's file in a folder that only they may
// write keeps the new file their own, with the old group when they are in
// it; where others may add entries, the new file must take the old group,
// and fails to when the user is not in it.
TEST_F(RunFilesTest, TakeOverAccessKeepsAUsersNewFileTheirOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to leave files of root's to another user";
  MakeFolder("users", 0755);
  ASSERT_EQ(chown(Path("users").c_str(), kNobody, kNobody), 0);
  const std::string mine = std::to_string(kNobody);
  const struct {
    const char* what;
    const char* folder;
    gid_t old_group;
    std::string expected;
  } cases[] = {
      {"in their folder, a group they are not in", "users", 0, mine + ":" + mine + " 644"},
      {"in their folder, a group they are in", "users", kUsers,
       mine + ":" + std::to_string(kUsers) + " 644"},
      {"in a sticky folder, a group they are in", "sticky", kUsers,
       mine + ":" + std::to_string(kUsers) + " 644"},
      {"in a sticky folder, a group they are not in", "sticky", 0,
       "failure " + std::string(std::strerror(EPERM)) + " at the group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = std::string(c.folder) + "/old";
    MakeFile(old, 0644);
    ASSERT_EQ(chown(Path(old).c_str(), 0, c.old_group), 0);
    const std::string outcome = OutcomeInChild([&] {
      const std::string became = BecomeNobody({kUsers});
      if (!became.empty()) return became;
      const HeldFolder held = Held(c.folder);
      const platform::File old_file(open(Path(old).c_str(), O_RDONLY | O_CLOEXEC));
      if (!old_file.is_open()) return std::string("cannot open the old file");
      NewFile made(held, kTemporary, kPac, kTemporary);
      try {
        made.TakeOverAccess(old_file);
      } catch (const Failure& failure) {
        return "failure " + failure.reason +
               (failure.kind == Failure::Kind::kGroup ? " at the group" : " at another step");
      }
      struct stat info;
      if (fstat(made.descriptor(), &info) != 0) return std::string("no fstat");
      std::ostringstream text;
      text << info.st_uid << ":" << info.st_gid << " " << std::oct << (info.st_mode & 07777);
      return text.str();
    });
    EXPECT_EQ(outcome, c.expected);
    std::remove(Path(old).c_str());
  }
}

// Flushing or rewinding what is no file on disk fails, and says so: the
// new file's descriptor is made a pipe's for that.
TEST_F(RunFilesTest, FlushAndRewindReportWhatCannotBeDone) {
  const HeldFolder folder = Held("own");
  {
    NewFile made(folder, kTemporary, kPac, kTemporary);
    ASSERT_EQ(write(made.descriptor(), "x", 1), 1);
    EXPECT_NO_THROW(made.Flush());
    EXPECT_NO_THROW(made.Rewind());
    EXPECT_EQ(lseek(made.descriptor(), 0, SEEK_CUR), 0);
  }
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  {
    NewFile made(folder, kTemporary, kPac, kTemporary);
    ASSERT_EQ(dup3(ends[1], made.descriptor(), O_CLOEXEC), made.descriptor());
    try {
      made.Flush();
      ADD_FAILURE() << "a pipe was flushed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.reason, std::strerror(EINVAL));
    }
    try {
      made.Rewind();
      ADD_FAILURE() << "a pipe was rewound";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.reason, std::strerror(ESPIPE));
    }
  }
  EXPECT_FALSE(platform::Rewind(ends[0]));
  close(ends[0]);
  close(ends[1]);
}

// An end signal ends the run at once with the status and message it was
// given, removing the temporary file and PAC's name when that has become
// another name of the temporary file; the lock, on the folder itself,
// leaves nothing to remove.
TEST_F(RunFilesTest, EndSignalRemovesTheRunsFilesAndEndsTheRun) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(number));
    for (const auto& entry : fs::directory_iterator(Path("own"))) fs::remove(entry.path());
    const testsupport::ChildEnding ending = testsupport::EndingInChild([&] {
      const HeldFolder folder = Held("own");
      const PublishLock lock(folder, kPac, kLockBound);
      const NewFile made(folder, kTemporary, kPac, kTemporary);
      if (link(Path(std::string("own/") + kTemporary).c_str(),
               Path(std::string("own/") + kPac).c_str()) != 0) {
        return;
      }
      EndAtOnceOnSignals("ended\n", 7);
      raise(number);
    });
    EXPECT_EQ(ending.exit_status, 7) << "signal " << ending.end_signal;
    EXPECT_EQ(ending.err, "ended\n");
    EXPECT_TRUE(fs::is_empty(Path("own")));
  }
}

// Once the lock and the temporary file have gone, what has the temporary
// file's name or PAC's meanwhile is another's, and so is a lock file of
// an older version's: an end signal leaves them.
TEST_F(RunFilesTest, EndSignalLeavesTheNamesTheRunNoLongerHolds) {
  const std::string names[] = {kOldLock, kTemporary, kPac};
  const testsupport::ChildEnding ending = testsupport::EndingInChild([&] {
    const HeldFolder folder = Held("own");
    { const PublishLock lock(folder, kPac, kLockBound); }
    { const NewFile made(folder, kTemporary, kPac, kTemporary); }
    for (const std::string& name : names) std::ofstream(Path("own/" + name)) << name;
    EndAtOnceOnSignals("ended\n", 7);
    raise(SIGTERM);
  });
  EXPECT_EQ(ending.exit_status, 7) << "signal " << ending.end_signal;
  for (const std::string& name : names) {
    EXPECT_EQ(testsupport::ReadBytes(Path("own/" + name)), name);
  }
}

// A signal ignored when the run starts stays ignored, as a shell leaves it
// for a job started with nohup; the others still end the run.
TEST_F(RunFilesTest, SignalIgnoredAtTheStartStaysIgnored) {
  const testsupport::ChildEnding ending = testsupport::EndingInChild([] {
    signal(SIGHUP, SIG_IGN);
    EndAtOnceOnSignals("ended\n", 7);
    raise(SIGHUP);
    if (write(STDERR_FILENO, "went on\n", 8) != 8) return;
    raise(SIGQUIT);
  });
  EXPECT_EQ(ending.exit_status, 7) << "signal " << ending.end_signal;
  EXPECT_EQ(ending.err, "went on\nended\n");
}

}  // namespace
}  // namespace publish_os
