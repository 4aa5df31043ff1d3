// Which folders and entries quenvar-publish refuses, and that links planted
// under its names, or swapped in while it runs, reach nothing outside PAC's
// folder.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "publish/publish_fixture.h"

namespace publish_test {
namespace {

using testsupport::DeepSnapshot;

class PublishFolder : public Publish {};

TEST_F(PublishFolder, RefusesFoldersThatOthersCanWrite) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool refused;
    // The folder is the parent of PAC's folder, which is safe itself.
    bool parent;
    // Run again as its owner, user 65534, it publishes.
    bool owner_publishes;
  };
  const std::vector<Case> cases = {
      {"another user's folder of mode 0755", 65534, 65534, 0755, true, false, true},
      {"a root folder of mode 0775 with another's group", 0, 65534, 0775, true, false, false},
      {"a root folder of mode 0777", 0, 0, 0777, true, false, false},
      {"a root folder of mode 0777 above PAC's folder", 0, 0, 0777, true, true, false},
      {"a root folder of mode 1777", 0, 0, 01777, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    const std::string checked = c.parent ? folder : folder + "/www";
    MakeFolder(folder + "/www");
    const std::string pac = folder + "/www/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, c.owner, c.group);
    Chmod(pac, 0644);
    Chown(checked, c.owner, c.group);
    Chmod(checked, c.mode);
    const auto snapshot = SnapshotFolder(File(folder));
    const FileInfo before = Info(pac);
    if (!c.refused) {
      ExpectPublishes({"list.txt", pac});
      EXPECT_EQ(Bytes(pac), Direct("list.txt"));
      continue;
    }
    const ProgramResult result = RunPublish({"list.txt", pac});
    ExpectFailed(result, "run quenvar-publish as its owner");
    EXPECT_TRUE(NamesFolder(result.err, File(checked))) << result.err;
    EXPECT_TRUE(Contains(result.err, "runuser -u")) << result.err;
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    EXPECT_EQ(Info(pac).inode, before.inode);
    if (c.owner_publishes) {
      Launch launch;
      launch.unprivileged = true;
      ExpectPublishes({"list.txt", pac}, launch);
      EXPECT_EQ(Bytes(pac), Direct("list.txt"));
    }
  }
}

// The folders on the way to PAC count as well as those above where it ends
// up: another user's folder on the typed path may hold a link to a safe
// folder of root's, which that user can point elsewhere at any time.
TEST_F(PublishFolder, RefusesAPathThroughAnotherUsersFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  Write("list.txt", kList);
  MakeFolder("rootsafe");
  Write("rootsafe/proxy.pac", kOldPac);
  Chmod("rootsafe/proxy.pac", 0600);
  MakeFolder("theirs");
  fs::create_directory_symlink(File("rootsafe"), File("theirs/pac"));
  Chown("theirs", 65534, 65534);
  const auto snapshot = SnapshotFolder(File("rootsafe"));
  const ProgramResult result = RunPublish({"list.txt", "theirs/pac/proxy.pac"});
  ExpectFailed(result, "run quenvar-publish as its owner");
  EXPECT_TRUE(NamesFolder(result.err, File("theirs"))) << result.err;
  EXPECT_EQ(SnapshotFolder(File("rootsafe")), snapshot);
  EXPECT_EQ(Info("rootsafe/proxy.pac").mode, 0600u);
  // Through root's own folder the same link is root's own doing.
  MakeFolder("mine");
  fs::create_directory_symlink(File("rootsafe"), File("mine/pac"));
  ExpectPublishes({"list.txt", "mine/pac/proxy.pac"});
  EXPECT_EQ(Bytes("rootsafe/proxy.pac"), Direct("list.txt"));
}

// In a sticky folder that others may write, anyone may add an entry: a
// link another user put there, on the way to PAC or as PAC itself, or a
// file of theirs under PAC's name, is refused; root's own are used.
TEST_F(PublishFolder, RefusesWhatAnotherUserPutInAStickyFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to other users";
  Write("list.txt", kList);
  MakeFolder("rootsafe");
  Write("rootsafe/proxy.pac", kOldPac);
  Chmod("rootsafe/proxy.pac", 0600);
  MakeFolder("shared");
  Chmod("shared", 01777);
  fs::create_directory_symlink(File("rootsafe"), File("shared/theirs"));
  Chown("shared/theirs", 65534, 65534);
  fs::create_symlink(File("rootsafe/proxy.pac"), File("shared/their-link.pac"));
  Chown("shared/their-link.pac", 65534, 65534);
  Write("shared/their-file.pac", kOldPac);
  Chown("shared/their-file.pac", 65534, 65534);
  struct Case {
    const char* pac;
    const char* named;  // the entry the message names
  };
  const Case cases[] = {{"shared/theirs/proxy.pac", "shared/theirs"},
                        {"shared/their-link.pac", "shared/their-link.pac"},
                        {"shared/their-file.pac", "shared/their-file.pac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pac);
    const auto snapshot = DeepSnapshot(File("."));
    const ProgramResult result = RunPublish({"list.txt", c.pac});
    ExpectFailed(result, "belongs to");
    EXPECT_TRUE(Contains(result.err, c.named)) << result.err;
    EXPECT_EQ(DeepSnapshot(File(".")), snapshot);
  }
  // The same link, root's own, is root's own doing.
  fs::create_directory_symlink(File("rootsafe"), File("shared/mine"));
  ExpectPublishes({"list.txt", "shared/mine/proxy.pac"});
  EXPECT_EQ(Bytes("rootsafe/proxy.pac"), Direct("list.txt"));
}

// A local user who can write PAC's folder plants links under the names the
// run uses: PAC itself leads to a file outside, and an attacker renames a
// link to another outside file over the temporary name as soon as it
// appears. Whatever the run ends with, no file outside the folder changes.
TEST_F(PublishFolder, LinksPlantedUnderItsNamesReachNothingOutsideThePacFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX links";
  constexpr int kRounds = 6;
  Write("list.txt", kList);
  MakeFolder("www");
  MakeFolder("outside");
  Write("outside/target.pac", kOldPac);
  Chmod("outside/target.pac", 0640);
  Write("outside/secret", "a file only its owner may read\n");
  Chmod("outside/secret", 0600);
  if (geteuid() == 0) Chown("outside/target.pac", 0, 65534);
  const auto outside = DeepSnapshot(File("outside"));

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, File("www").c_str(), IN_CREATE), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread attacker([&] {
    alignas(inotify_event) char events[4096];
    int planted = 0;
    while (!stop) {
      pollfd ready = {watch, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.rfind(".proxy.pac.quenvar-", 0) != 0) continue;
        const std::string link = File("www/attack" + std::to_string(planted++));
        if (symlink(File("outside/secret").c_str(), link.c_str()) == 0 &&
            rename(link.c_str(), File("www/" + name).c_str()) == 0) {
          ++swaps;
        }
      }
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& entry : fs::directory_iterator(File("www"))) fs::remove(entry.path());
    fs::create_symlink(File("outside/target.pac"), File("www/proxy.pac"));
    // Unchecked, the swap is found just before the rename; with the check,
    // pactester may meet the swapped name first and fail on its own.
    const bool checked = round % 2 == 0;
    std::vector<std::string> arguments = {"list.txt", "www/proxy.pac"};
    if (!checked) arguments.insert(arguments.begin(), "--no-check");
    const ProgramResult result = RunPublish(arguments);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    if (result.exit_status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(Info("www/proxy.pac").regular);
      EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
    } else {
      ExpectFailed(result, checked ? "" : "was replaced");
      EXPECT_FALSE(Contains(result.err, "only its owner")) << "the secret leaked: " << result.err;
      EXPECT_TRUE(Info("www/proxy.pac").link);
    }
    EXPECT_EQ(DeepSnapshot(File("outside")), outside);
  }
  stop = true;
  attacker.join();
  close(watch);
  EXPECT_GT(swaps.load(), 0) << "the attacker never saw a temporary file";
}

// A bare PAC name is reached through the current folder, which is checked
// like every other: another user's current folder is refused.
TEST_F(PublishFolder, RefusesABareNameInAnotherUsersCurrentFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  Write("list.txt", kList);
  MakeFolder("theirs");
  Write("theirs/proxy.pac", kOldPac);
  Chown("theirs", 65534, 65534);
  const auto snapshot = SnapshotFolder(File("theirs"));
  const ProgramResult result =
      testsupport::RunProgram(PublishCommand({File("list.txt"), "proxy.pac"}, {}), File("theirs"));
  ExpectFailed(result, "run quenvar-publish as its owner");
  EXPECT_TRUE(NamesFolder(result.err, File("theirs"))) << result.err;
  EXPECT_EQ(SnapshotFolder(File("theirs")), snapshot);
}

}  // namespace
}  // namespace publish_test
