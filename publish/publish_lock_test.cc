// Runs of quenvar-publish for one PAC file one after another: a second run
// waits for the first and then publishes what its inputs hold by then, and
// the next run removes what a killed run left beside PAC.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "publish/publish_fixture.h"
#include "testsupport/spawn.h"

namespace publish_test {
namespace {

// True when /proc/locks shows process `pid` waiting for a lock.
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number;
    std::string arrow;
    fields >> number >> arrow;
    if (arrow != "->") continue;
    std::string kind;
    std::string how;
    std::string access;
    pid_t holder = 0;
    if (fields >> kind >> how >> access >> holder && holder == pid) return true;
  }
  return false;
}

// A started run, and how it ended once Finish has waited for it.
struct StartedRun {
  testsupport::Child child;
  ProgramResult result;
};

class PublishLock : public Publish {
 protected:
  void SetUp() override {
    Publish::SetUp();
    MakeFolder("www");
    // A checker that says it has started and answers once it is let go.
    if (!ProgramIsWindows()) {
      InstallFake("held/pactester", ": > '" + File("started") + "'\nwhile [ ! -e '" +
                                        File("release") + "' ]; do /bin/sleep 0.01; done\n" +
                                        AnsweringEveryUrl("DIRECT"));
    }
  }

  // How a run is started that is held in its check, having made "started",
  // until "release" is there: on Windows by the stand-in pactester.
  static Launch Held() {
    Launch held;
    if (ProgramIsWindows()) {
      held.stand_in = "DIRECT";
      held.stand_in_started = "started";
      held.stand_in_release = "release";
    } else {
      held.path_folder = "held";
    }
    return held;
  }

  StartedRun Start(const std::vector<std::string>& arguments, const Launch& launch) {
    testsupport::SpawnOptions options;
    options.folder = folder_.path().string();
    options.dies_with_parent = true;
    StartedRun run;
    run.child = testsupport::Spawn(PublishCommand(arguments, launch), options);
    EXPECT_GT(run.child.pid, 0);
    return run;
  }

  static void Finish(StartedRun& run) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    run.result.timed_out =
        !testsupport::CollectOutput(run.child, run.result.out, run.result.err, deadline);
    run.result.exit_status = testsupport::EndChild(run.child.pid, false, 0, deadline).exit_status;
  }
};

// An older run, held in its check, and a newer one with a newer list: the
// newer one waits, so the older document never replaces the newer one.
TEST_F(PublishLock, NewerRunWaitsForTheOlderAndItsDocumentStays) {
  if (ProgramIsWindows()) GTEST_SKIP() << "the lock's waiters are read from /proc/locks";
  Write("older.txt", "192.0.2.10:3128\n");
  Write("newer.txt", "198.51.100.7:80\n");
  Write("www/proxy.pac", kOldPac);
  const Launch held = Held();
  StartedRun older = Start({"older.txt", "www/proxy.pac"}, held);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(testsupport::PollUntil(deadline, [&] { return Exists("started"); }));
  StartedRun newer = Start({"--no-check", "newer.txt", "www/proxy.pac"}, {});
  // The newer run waits for the lock, or, without one, ends by itself.
  testsupport::ChildEnd newer_end;
  bool newer_ended = false;
  EXPECT_TRUE(testsupport::PollUntil(deadline, [&] {
    newer_ended = newer_ended || testsupport::ChildEnded(newer.child.pid, newer_end);
    return newer_ended || WaitsForALock(newer.child.pid);
  }));
  Write("release", "");
  Finish(older);
  if (newer_ended) {
    testsupport::CollectOutput(newer.child, newer.result.out, newer.result.err, deadline);
    newer.result.exit_status = newer_end.exit_status;
  } else {
    Finish(newer);
  }
  ExpectPublished(older.result);
  ExpectPublished(newer.result);
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("newer.txt"));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
}

// A run that holds the lock and does not end (stopped, or hung on a read)
// holds a newer run only for the bound: the newer run then fails, saying
// why, and the older run's document is published once it goes on.
TEST_F(PublishLock, NewerRunWaitsOnlyForTheBound) {
  Write("older.txt", "192.0.2.10:3128\n");
  Write("newer.txt", "198.51.100.7:80\n");
  Write("www/proxy.pac", kOldPac);
  const Launch held = Held();
  StartedRun older = Start({"older.txt", "www/proxy.pac"}, held);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(testsupport::PollUntil(deadline, [&] { return Exists("started"); }));
  const auto started = std::chrono::steady_clock::now();
  ExpectFailed(RunPublish({"--no-check", "--lock-wait=1", "newer.txt", "www/proxy.pac"}),
               "quenvar-publish: another run has held the lock of www/proxy.pac for 1 s; "
               "www/proxy.pac was left as it was\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(Bytes("www/proxy.pac"), kOldPac);
  Write("release", "");
  Finish(older);
  ExpectPublished(older.result);
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("older.txt"));
}

// While a run holds the lock, all it has made beside PAC is its temporary
// file, and on Windows its lock file, under the run's mark; once it has
// ended, PAC is all there is.
TEST_F(PublishLock, WhileARunHoldsTheLockOnlyItsOwnNamesAreBesidePac) {
  Write("list.txt", kList);
  Write("www/proxy.pac", kOldPac);
  StartedRun run = Start({"list.txt", "www/proxy.pac"}, Held());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(testsupport::PollUntil(deadline, [&] { return Exists("started"); }));
  std::vector<std::string> lock;
  std::vector<std::string> temporary;
  std::vector<std::string> others;
  for (const auto& [name, bytes] : SnapshotFolder(File("www"))) {
    if (name == "proxy.pac") continue;
    if (name == ".proxy.pac.quenvar-lock") {
      lock.push_back(name);
    } else if (name.rfind(".proxy.pac.quenvar-", 0) == 0 && name.size() == 29) {
      temporary.push_back(name);
    } else {
      others.push_back(name);
    }
  }
  Write("release", "");
  Finish(run);
  ExpectPublished(run.result);
  // On Windows the list of URLs that the checker reads is a second one.
  EXPECT_EQ(temporary.size(), ProgramIsWindows() ? 2u : 1u);
  EXPECT_EQ(lock.size(), ProgramIsWindows() ? 1u : 0u);
  EXPECT_EQ(others, std::vector<std::string>{});
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
}

// The lock file that older versions kept beside PAC, held by an older run
// that is still going (on Linux with flock, which Wine's runs do not see):
// a run neither waits for it nor removes it.
TEST_F(PublishLock, OlderVersionsLockFileIsNeitherUsedNorRemoved) {
  Write("list.txt", kList);
  Write("www/proxy.pac", kOldPac);
  Write("www/.proxy.pac-lock", "");
  Chmod("www/.proxy.pac-lock", 0600);
  const FileInfo lock = Info("www/.proxy.pac-lock");
  const FlockHeld older_run(File("www/.proxy.pac-lock"));
  ASSERT_TRUE(older_run.held());
  ExpectPublished(RunPublish({"--no-check", "--lock-wait=1", "list.txt", "www/proxy.pac"}));
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  const FileInfo kept = Info("www/.proxy.pac-lock");
  EXPECT_TRUE(kept.regular);
  EXPECT_EQ(kept.inode, lock.inode);
  EXPECT_EQ(kept.mode, 0600u);
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 2u);
}

// An end signal to a run that waits for the lock ends it at once, and it
// leaves nothing beside PAC: the folder is as the holder had it, PAC and
// the holder's temporary file and nothing else, and once the holder has
// published, PAC is all there is.
TEST_F(PublishLock, SignalDuringTheWaitLeavesNothingBehind) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  constexpr int kRounds = 3;
  Write("older.txt", "192.0.2.10:3128\n");
  Write("newer.txt", "198.51.100.7:80\n");
  const Launch held = Held();
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string("signal ") + strsignal(signal_number) + ", round " +
                   std::to_string(round));
      fs::remove(File("started"));
      fs::remove(File("release"));
      Write("www/proxy.pac", kOldPac);
      StartedRun holder = Start({"older.txt", "www/proxy.pac"}, held);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      ASSERT_TRUE(testsupport::PollUntil(deadline, [&] { return Exists("started"); }));
      const auto before = SnapshotFolder(File("www"));
      const SignalledRun waiter = RunAndSignal(
          PublishCommand({"--no-check", "newer.txt", "www/proxy.pac"}, {}),
          [](pid_t child) { return WaitsForALock(child) ? child : 0; }, signal_number);
      EXPECT_TRUE(waiter.signal_sent) << waiter.err;
      EXPECT_FALSE(waiter.timed_out);
      EXPECT_EQ(waiter.exit_status, 1) << waiter.err;
      ExpectOneLine(waiter.err, "stopped by a signal");
      const auto after = SnapshotFolder(File("www"));
      EXPECT_EQ(after, before);
      std::vector<std::string> unknown;
      for (const auto& [name, bytes] : after) {
        if (name != "proxy.pac" && name.rfind(".proxy.pac.quenvar-", 0) != 0) {
          unknown.push_back(name);
        }
      }
      EXPECT_EQ(after.size(), 2u) << "PAC and the holder's temporary file";
      EXPECT_EQ(unknown, std::vector<std::string>{});
      Write("release", "");
      Finish(holder);
      ExpectPublished(holder.result);
      EXPECT_EQ(Bytes("www/proxy.pac"), Direct("older.txt"));
      EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
    }
  }
}

// A run killed outright leaves its temporary file, and its lock goes with
// it: the next run takes the lock and removes the temporary file once it
// is an hour old, but nothing of the same pattern that is newer, another
// user's, or no regular file.

// A list removed while its run waits for another run's lock: the run
// finds it missing when it reads, with the reader's own words and the
// ending of every refusal, and the other run's document stays.
TEST_F(PublishLock, ListRemovedWhileTheRunWaitsIsRefusedAsMissing) {
  if (ProgramIsWindows()) GTEST_SKIP() << "the lock's waiters are read from /proc/locks";
  Write("older.txt", "192.0.2.10:3128\n");
  Write("newer.txt", "198.51.100.7:80\n");
  Write("www/proxy.pac", kOldPac);
  Launch held;
  held.path_folder = "held";
  StartedRun older = Start({"older.txt", "www/proxy.pac"}, held);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(testsupport::PollUntil(deadline, [&] { return Exists("started"); }));
  StartedRun newer = Start({"newer.txt", "www/proxy.pac"}, {});
  ASSERT_TRUE(testsupport::PollUntil(deadline, [&] { return WaitsForALock(newer.child.pid); }));
  fs::remove(File("newer.txt"));
  Write("release", "");
  Finish(older);
  Finish(newer);
  ExpectPublished(older.result);
  ExpectFailed(newer.result,
               "quenvar-publish: Can't open file newer.txt for reading.; www/proxy.pac was left as "
               "it was\n");
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("older.txt"));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
}

// A run killed outright leaves its temporary file and its lock: the next
// run takes the lock over and removes the temporary file once it is an
// hour old, but nothing of the same pattern that is newer, another user's,
// or no regular file.
TEST_F(PublishLock, NextRunRemovesWhatAKilledRunLeft) {
  Write("list.txt", kList);
  Write("www/proxy.pac", kOldPac);
  const Launch held = Held();
  const SignalledRun killed = RunAndSignal(
      PublishCommand({"list.txt", "www/proxy.pac"}, held),
      [&](pid_t child) { return Exists("started") ? child : 0; }, SIGKILL);
  ASSERT_TRUE(killed.signal_sent);
  // Its new file, and on Windows also the list of URLs it handed the
  // checker.
  std::vector<std::string> left;
  for (const auto& [name, bytes] : SnapshotFolder(File("www"))) {
    if (name.rfind(".proxy.pac.quenvar-", 0) == 0) left.push_back(name);
  }
  ASSERT_FALSE(left.empty()) << "the killed run left no temporary file";
  const timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  const auto age = [&](const std::string& name) {
    ASSERT_EQ(utimensat(AT_FDCWD, File(name).c_str(), two_hours_ago, AT_SYMLINK_NOFOLLOW), 0);
  };
  for (const std::string& name : left) age("www/" + name);
  // Kept: a newer one, another user's, a folder, and a name one letter longer.
  Write("www/.proxy.pac.quenvar-Newer12345", "");
  Write("www/.proxy.pac.quenvar-Theirs1234", "");
  age("www/.proxy.pac.quenvar-Theirs1234");
  if (geteuid() == 0) Chown("www/.proxy.pac.quenvar-Theirs1234", 65534, 65534);
  MakeFolder("www/.proxy.pac.quenvar-Folder1234");
  age("www/.proxy.pac.quenvar-Folder1234");
  Write("www/.proxy.pac.quenvar-Longer12345", "");
  age("www/.proxy.pac.quenvar-Longer12345");

  ExpectPublishes({"--no-check", "list.txt", "www/proxy.pac"});
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  for (const std::string& name : left) EXPECT_FALSE(Exists("www/" + name)) << name;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(File("www"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {".proxy.pac.quenvar-Folder1234",
                                   ".proxy.pac.quenvar-Longer12345",
                                   ".proxy.pac.quenvar-Newer12345", "proxy.pac"};
  if (geteuid() == 0) kept.insert(kept.begin() + 3, ".proxy.pac.quenvar-Theirs1234");
  EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace publish_test
