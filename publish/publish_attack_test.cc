// What another local user can try against a run of quenvar-publish as root:
// entries that appear, turn into links or gain other names between a
// check and the open, links behind root's own links, and inputs that are
// links into secrets, pipes or devices. An attacker thread races the run
// through inotify, acting on the file system as user 65534.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "publish/publish_fixture.h"

namespace publish_test {
namespace {

using testsupport::DeepSnapshot;

constexpr uid_t kOther = 65534;
constexpr char kSecret[] = "root:$6$only-root-may-read-this:19000:0:99999:7:::\n";

// Makes the calling thread reach the file system as user 65534, as that
// user's own process would; the rest of the test stays root.
void ActAsOtherUser() {
  syscall(SYS_setfsgid, kOther);
  syscall(SYS_setfsuid, kOther);
}

// Runs `act` with the name of each entry created in `folder`, on a thread of
// its own, until it goes.
class FolderWatcher {
 public:
  FolderWatcher(const std::string& folder, uint32_t events,
                std::function<void(const std::string& name)> act)
      : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = watch_ >= 0 && inotify_add_watch(watch_, folder.c_str(), events) >= 0;
    thread_ = std::thread([this, act] {
      ActAsOtherUser();
      alignas(inotify_event) char buffer[4096];
      while (!stop_) {
        pollfd ready = {watch_, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        const ssize_t got = read(watch_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          act(event->len > 0 ? event->name : "");
        }
      }
    });
  }
  ~FolderWatcher() {
    stop_ = true;
    thread_.join();
    if (watch_ >= 0) close(watch_);
  }
  bool ok() const { return ok_; }

 private:
  int watch_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs `step` again and again on a thread of its own, acting as user 65534,
// until it goes.
class AttackLoop {
 public:
  explicit AttackLoop(std::function<void()> step)
      : thread_([this, step] {
          ActAsOtherUser();
          while (!stop_) step();
        }) {}
  ~AttackLoop() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PublishAttack : public Publish {
 protected:
  void SetUp() override {
    Publish::SetUp();
    if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners and links";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Write("list.txt", kList);
    // Root's own files, which no other user may read.
    MakeFolder("rootonly");
    Chmod("rootonly", 0700);
    Write("rootonly/proxy.pac", kOldPac);
    Chmod("rootonly/proxy.pac", 0600);
    Write("secret", kSecret);
    Chmod("secret", 0600);
    // A folder that everyone may add to, as /tmp.
    MakeFolder("shared");
    Chmod("shared", 01777);
  }
};

// While PAC is missing in a sticky folder, another user puts a file of
// their own under its name and takes it away again and again: the run
// either refuses that file or makes a new one of root's, mode 0644, which
// that user cannot write.
TEST_F(PublishAttack, FileFlickedUnderAMissingPacNameLendsItNothing) {
  constexpr int kRounds = 100;
  MakeFolder("staging");
  Chmod("staging", 0777);
  const std::string staged = File("staging/bait");
  const std::string pac = File("shared/proxy.pac");
  Write("staging/bait", "");
  Chown("staging/bait", kOther, kOther);
  Chmod("staging/bait", 0666);
  std::atomic<int> flicks{0};
  const AttackLoop attacker([&] {
    if (link(staged.c_str(), pac.c_str()) == 0) ++flicks;
    unlink(pac.c_str());
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProgramResult result = RunPublish({"--no-check", "list.txt", "shared/proxy.pac"});
    if (result.exit_status == 0) {
      // The attacker can neither remove nor replace a file of root's here.
      const FileInfo pac = Info("shared/proxy.pac");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(pac.owner, 0u);
      EXPECT_EQ(pac.mode, 0644u) << std::oct << pac.mode;
      EXPECT_EQ(Bytes("shared/proxy.pac"), Direct("list.txt"));
      EXPECT_TRUE(fs::remove(File("shared/proxy.pac")));
    } else {
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_TRUE(Contains(result.err, "shared/proxy.pac")) << result.err;
    }
  }
  EXPECT_GT(flicks.load(), 0);
}

// A folder on the way to PAC, missing from a sticky folder, turns into
// another user's link to a folder of root's and back, again and again:
// nothing in root's folder changes, whether the kernel follows such links
// or not.
TEST_F(PublishAttack, EntryOnTheWayThatTurnsIntoALinkLeadsNowhere) {
  constexpr int kRounds = 40;
  const KernelSetting follow_any_link("fs/protected_symlinks", "0");
  if (!follow_any_link.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  MakeFolder("staging");
  Chmod("staging", 0777);
  const auto rootonly = DeepSnapshot(File("rootonly"));
  const std::string staged = File("staging/link");
  const std::string on_the_way = File("shared/sub");
  std::atomic<int> flicks{0};
  const AttackLoop attacker([&] {
    if (symlink(File("rootonly").c_str(), staged.c_str()) == 0 &&
        rename(staged.c_str(), on_the_way.c_str()) == 0) {
      ++flicks;
    }
    unlink(on_the_way.c_str());
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProgramResult result = RunPublish({"--no-check", "list.txt", "shared/sub/proxy.pac"});
    EXPECT_NE(result.exit_status, 0) << result.err;
    EXPECT_EQ(DeepSnapshot(File("rootonly")), rootonly);
  }
  EXPECT_GT(flicks.load(), 0);
}

// Root's own link leads to a link in another user's folder, which leads to
// a folder of root's: that user chooses where the run writes, so the run
// refuses the way, naming that user's folder.
TEST_F(PublishAttack, LinkOfRootsLendsNoTrustToAnotherUsersLinkBehindIt) {
  MakeFolder("theirs");
  fs::create_directory_symlink(File("rootonly"), File("theirs/pac"));
  Chown("theirs/pac", kOther, kOther);
  Chown("theirs", kOther, kOther);
  MakeFolder("mine");
  fs::create_directory_symlink(File("theirs/pac"), File("mine/pac"));
  const auto rootonly = DeepSnapshot(File("rootonly"));
  const ProgramResult result = RunPublish({"list.txt", "mine/pac/proxy.pac"});
  ExpectFailed(result, "run quenvar-publish as its owner");
  EXPECT_TRUE(NamesFolder(result.err, File("theirs"))) << result.err;
  EXPECT_EQ(DeepSnapshot(File("rootonly")), rootonly);
}

// With hard links open to everyone, another user gives a file of root's
// another name under PAC's in a sticky folder: the run refuses it, so the
// new file never takes that file's mode, and the file stays as it was.
TEST_F(PublishAttack, HardLinkUnderThePacNameIsRefused) {
  const KernelSetting link_anything("fs/protected_hardlinks", "0");
  if (!link_anything.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
  const ProgramResult linked = testsupport::RunProgram(
      testsupport::AsUnprivilegedUser({"ln", File("secret"), File("shared/proxy.pac")}), ".", 30);
  ASSERT_EQ(linked.exit_status, 0) << linked.err;
  const auto before = DeepSnapshot(File("."));
  const ProgramResult result = RunPublish({"--no-check", "list.txt", "shared/proxy.pac"});
  ExpectFailed(result, "has other names");
  EXPECT_EQ(DeepSnapshot(File(".")), before);
}

// While PAC is missing, another user gives the run's temporary file PAC's
// name as soon as it appears. A refused run then leaves PAC missing, and a
// run that publishes leaves no temporary file behind.
// Another name that another user gives one of root's files or links in a
// sticky folder makes it look like one root put there: as an input or a
// step on the way.
TEST_F(PublishAttack, HardLinksOfRootsEntriesInAStickyFolderAreRefused) {
  const KernelSetting link_anything("fs/protected_hardlinks", "0");
  if (!link_anything.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
  Write("shared/list.txt", kList);
  Write("shared/proxy.pac", kOldPac);
  MakeFolder("www");
  fs::create_symlink(File("rootonly"), File("to-rootonly"));
  struct Case {
    const char* name;
    std::string target;  // root's entry that the other user links
    std::string link;    // the name it gets in the sticky folder
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"root's secret as the common.txt beside the list",
       "secret",
       "shared/common.txt",
       {"--no-check", "shared/list.txt", "www/proxy.pac"}},
      {"root's link to a root-only folder as a folder on the way",
       "to-rootonly",
       "shared/d",
       {"--no-check", "list.txt", "shared/d/proxy.pac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult linked = testsupport::RunProgram(
        testsupport::AsUnprivilegedUser({"ln", "-P", File(c.target), File(c.link)}), ".", 30);
    ASSERT_EQ(linked.exit_status, 0) << linked.err;
    const auto before = DeepSnapshot(File("."));
    const ProgramResult result =
        testsupport::RunProgram(PublishCommand(c.arguments, {}), folder_.path().string(), 10);
    ExpectFailed(result, "has other names");
    EXPECT_FALSE(Contains(result.err, "only-root-may-read-this")) << result.err;
    EXPECT_EQ(DeepSnapshot(File(".")), before);
    fs::remove(File(c.link));
  }
}

TEST_F(PublishAttack, TemporaryFileLinkedUnderThePacNameIsNeverLeftThere) {
  constexpr int kRounds = 6;
  const KernelSetting link_anything("fs/protected_hardlinks", "0");
  if (!link_anything.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
  Write("broken.txt", kBrokenCommon);
  std::atomic<int> links{0};
  FolderWatcher attacker(File("shared"), IN_CREATE, [&](const std::string& name) {
    if (name.rfind(".proxy.pac.quenvar-", 0) != 0) return;
    if (link(File("shared/" + name).c_str(), File("shared/proxy.pac").c_str()) == 0) ++links;
  });
  ASSERT_TRUE(attacker.ok());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(File("shared/proxy.pac"));
    // Checked with a broken common file, the run is refused; unchecked, it
    // publishes.
    const bool refused = round % 2 == 0;
    std::vector<std::string> arguments = {"list.txt", "shared/proxy.pac", "broken.txt"};
    if (!refused) arguments.insert(arguments.begin(), "--no-check");
    const ProgramResult result = RunPublish(arguments);
    if (result.exit_status == 0) {
      EXPECT_FALSE(refused);
      EXPECT_EQ(Bytes("shared/proxy.pac"), Direct("list.txt", "broken.txt"));
      EXPECT_EQ(Info("shared/proxy.pac").mode, 0644u);
    } else {
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_FALSE(Info("shared/proxy.pac").exists) << result.err;
    }
    EXPECT_EQ(SnapshotFolder(File("shared")).size(), result.exit_status == 0 ? 1u : 0u)
        << result.err;
  }
  EXPECT_GT(links.load(), 0) << "the attacker never saw a temporary file";
}

// The list, or the common file beside it, reached through what another
// user controls: the run refuses at once, before reading a byte of it, so
// no secret is published or quoted in the message.
TEST_F(PublishAttack, InputsThatAnotherUserControlsAreRefused) {
  MakeFolder("theirs");
  fs::create_symlink(File("secret"), File("theirs/list.txt"));
  Chown("theirs/list.txt", kOther, kOther);
  Chown("theirs", kOther, kOther);
  MakeFolder("in");
  Write("in/list.txt", kList);
  Chmod("in", 01777);
  Write("in/common.txt", std::string(kOwnHeader) + " return \"DIRECT\";\n");
  Chown("in/common.txt", kOther, kOther);
  MakeFolder("www");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a link in another user's folder to root's secret, unchecked",
       {"--no-check", "theirs/list.txt", "www/proxy.pac"},
       "belongs to"},
      {"the same, checked", {"theirs/list.txt", "www/proxy.pac"}, "belongs to"},
      {"another user's common.txt beside root's list",
       {"in/list.txt", "www/proxy.pac"},
       "in/common.txt belongs to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = DeepSnapshot(File("."));
    const ProgramResult result = RunPublish(c.arguments);
    ExpectFailed(result, c.message);
    EXPECT_FALSE(Contains(result.err, "only-root-may-read-this")) << result.err;
    EXPECT_EQ(DeepSnapshot(File(".")), before);
  }
}

// A pipe or a device as the list is refused at once: the run neither waits
// for a writer that never comes nor reads without end.
TEST_F(PublishAttack, ListThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", File("zero"));
  for (const std::string list : {"fifo", "zero", "/dev/zero"}) {
    SCOPED_TRACE(list);
    testsupport::ChildLimits limits;
    if (!kSanitized) limits.address_space_bytes = std::uint64_t{1} << 30;
    const ProgramResult result = testsupport::RunProgram(
        PublishCommand({"--no-check", list, "proxy.pac"}, {}), folder_.path().string(), 10, limits);
    ExpectFailed(result, "is not a regular file");
    EXPECT_FALSE(Info("proxy.pac").exists);
  }
}

// Another user puts a file or a named pipe of their own, or another name of
// root's secret, under the name that older versions gave the lock, in a
// sticky folder, and holds what they can open locked: the run publishes at
// once, neither waiting for it nor opening it, and it stays as it was.
TEST_F(PublishAttack, OldLockNamePlantedByAnotherUserBlocksNothing) {
  const KernelSetting link_anything("fs/protected_hardlinks", "0");
  if (!link_anything.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
  const std::string lock = File("shared/.proxy.pac-lock");
  struct Case {
    const char* name;
    std::function<void()> make;
    bool held;  // locked with flock while the run goes
  };
  const std::vector<Case> cases = {
      {"their file, locked",
       [&] {
         testsupport::WriteBytes(lock, "");
         Chown("shared/.proxy.pac-lock", kOther, kOther);
       },
       true},
      {"their named pipe",
       [&] {
         ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
         Chown("shared/.proxy.pac-lock", kOther, kOther);
       },
       false},
      {"another name of root's secret, locked",
       [&] {
         const ProgramResult linked = testsupport::RunProgram(
             testsupport::AsUnprivilegedUser({"ln", File("secret"), lock}), ".", 30);
         ASSERT_EQ(linked.exit_status, 0) << linked.err;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("shared/proxy.pac", kOldPac);
    fs::remove(lock);
    c.make();
    std::optional<FlockHeld> holder;
    if (c.held) {
      holder.emplace(lock);
      ASSERT_TRUE(holder->held());
    }
    auto before = DeepSnapshot(File("shared"));
    const ino_t inode = Info("shared/.proxy.pac-lock").inode;
    const ProgramResult result = testsupport::RunProgram(
        PublishCommand({"--no-check", "--lock-wait=5", "list.txt", "shared/proxy.pac"}, {}),
        folder_.path().string(), 10);
    ExpectPublished(result);
    EXPECT_EQ(Bytes("shared/proxy.pac"), Direct("list.txt"));
    auto after = DeepSnapshot(File("shared"));
    before.erase("proxy.pac");
    after.erase("proxy.pac");
    EXPECT_EQ(after, before);
    EXPECT_EQ(Info("shared/.proxy.pac-lock").inode, inode);
    EXPECT_EQ(Bytes("secret"), kSecret);
  }
}

}  // namespace
}  // namespace publish_test
