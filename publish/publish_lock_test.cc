// Runs of quenvar-publish for one PAC file one after another: a second run
// waits for the first and then publishes what its inputs hold by then, and
// the next run removes what a killed run left beside PAC.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    if (ProgramIsWindows()) GTEST_SKIP() << "the lock's waiters are read from /proc/locks";
    MakeFolder("www");
    // A checker that says it has started and answers once it is let go.
    InstallFake("held/pactester", ": > '" + File("started") + "'\nwhile [ ! -e '" +
                                      File("release") + "' ]; do /bin/sleep 0.01; done\n" +
                                      AnsweringEveryUrl("DIRECT"));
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
  Write("older.txt", "192.0.2.10:3128\n");
  Write("newer.txt", "198.51.100.7:80\n");
  Write("www/proxy.pac", kOldPac);
  Launch held;
  held.path_folder = "held";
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
  Launch held;
  held.path_folder = "held";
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

// A run killed outright leaves its temporary file and its lock: the next
// run takes the lock over and removes the temporary file once it is an
// hour old, but nothing of the same pattern that is newer, another user's,
// or no regular file.
TEST_F(PublishLock, NextRunRemovesWhatAKilledRunLeft) {
  Write("list.txt", kList);
  Write("www/proxy.pac", kOldPac);
  Launch held;
  held.path_folder = "held";
  const SignalledRun killed = RunAndSignal(
      PublishCommand({"list.txt", "www/proxy.pac"}, held),
      [&](pid_t child) { return Exists("started") ? child : 0; }, SIGKILL);
  ASSERT_TRUE(killed.signal_sent);
  std::string left;
  for (const auto& [name, bytes] : SnapshotFolder(File("www"))) {
    if (name.rfind(".proxy.pac.", 0) == 0) left = name;
  }
  ASSERT_NE(left, "") << "the killed run left no temporary file";
  const timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  const auto age = [&](const std::string& name) {
    ASSERT_EQ(utimensat(AT_FDCWD, File(name).c_str(), two_hours_ago, AT_SYMLINK_NOFOLLOW), 0);
  };
  age("www/" + left);
  // Kept: a newer one, another user's, a folder, and a name one letter longer.
  Write("www/.proxy.pac.Newer12345", "");
  Write("www/.proxy.pac.Theirs1234", "");
  age("www/.proxy.pac.Theirs1234");
  if (geteuid() == 0) Chown("www/.proxy.pac.Theirs1234", 65534, 65534);
  MakeFolder("www/.proxy.pac.Folder1234");
  age("www/.proxy.pac.Folder1234");
  Write("www/.proxy.pac.Longer12345", "");
  age("www/.proxy.pac.Longer12345");

  ExpectPublishes({"--no-check", "list.txt", "www/proxy.pac"});
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_FALSE(Exists("www/" + left));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(File("www"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {".proxy.pac.Folder1234", ".proxy.pac.Longer12345",
                                   ".proxy.pac.Newer12345", "proxy.pac"};
  if (geteuid() == 0) kept.insert(kept.begin() + 3, ".proxy.pac.Theirs1234");
  EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace publish_test
