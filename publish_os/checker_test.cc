// The checker's process on POSIX, in-process, with /bin/sh scripts as
// stand-ins for pactester: what RunChecker collects and reports, what it
// hands over, that it ends the checker's whole group at the deadline and
// with the run, and that it leaves no child or descriptor behind.
#include "publish_os/checker.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "publish_os/end_signals.h"
#include "publish_os/failure.h"
#include "publish_os/new_file.h"
#include "publish_os/walk.h"
#include "testsupport/descriptors.h"
#include "testsupport/in_child.h"
#include "testsupport/spawn.h"
#include "testsupport/test_files.h"

namespace publish_os {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::IsOpen;
using testsupport::OpenDescriptors;

// Long enough for any script here that ends by itself.
constexpr milliseconds kAmple{10000};
// For scripts that must outlive it: a start of /bin/sh takes a few
// milliseconds.
constexpr milliseconds kShort{150};

// The descriptor under which the checker finds the file it is handed.
constexpr int kCheckersNumber = 3;
constexpr char kHandedBytes[] = "the new PAC file\n";

// True when this process has no child, ended or not.
bool HasNoChild() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// True when the process `pid` has ended within 5 s (a zombie has ended).
bool Ends(pid_t pid) {
  return testsupport::PollUntil(steady_clock::now() + std::chrono::seconds(5), [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // pid (name) state ...: the name may hold spaces and parentheses.
    const std::size_t after = line.rfind(')');
    return after != std::string::npos && line.compare(after, 3, ") Z") == 0;
  });
}

// The mask of blocked signals on the "SigBlk:" line of /proc/`process`/status.
std::string BlockedSignalsOf(const std::string& process) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  }
  return "(no SigBlk line)";
}

// The checker is handed a new file, made in the scratch folder as a run
// makes its own beside PAC, holding kHandedBytes and read from its start.
// A checker's command line as the tests write it: the program and the
// words before the name of the file it is handed, then those after it.
struct Words {
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// The program `name`, held open as ProgramIn holds what it checked; not
// open when it cannot be opened.
Program ProgramAt(const std::string& name) {
  return Program{name, platform::File(open(name.c_str(), O_RDONLY | O_CLOEXEC))};
}

// RunChecker for `words`, with no list for the checker to read.
CheckerRun RunWords(const Words& words, const NewFile& handed,
                    std::chrono::steady_clock::time_point deadline) {
  const Program program = ProgramAt(words.before.at(0));
  const CheckerCommand command{[words](const std::string& file, const std::string&) {
                                 std::vector<std::string> all(words.before.begin() + 1,
                                                              words.before.end());
                                 all.push_back(file);
                                 all.insert(all.end(), words.after.begin(), words.after.end());
                                 return all;
                               },
                               ""};
  return RunChecker(program, command, handed, deadline);
}

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    // Descriptor 3 stays taken while the folder and the new file are made,
    // so that the file is handed from another number unless a case asks.
    platform::File taking_three;
    if (!IsOpen(kCheckersNumber)) taking_three = platform::File(open("/dev/null", O_RDONLY));
    ASSERT_TRUE(IsOpen(kCheckersNumber));
    folder_.emplace(WalkToFolder(scratch_.path().string() + "/"));
    Hand();
    ASSERT_NE(handed_->descriptor(), kCheckersNumber);
  }
  void TearDown() override {
    handed_.reset();
    if (saved_three_ >= 0) {
      EXPECT_EQ(dup3(saved_three_, kCheckersNumber, saved_three_flags_), kCheckersNumber);
      close(saved_three_);
    }
  }

  // Makes the new file and writes kHandedBytes into it.
  void Hand() {
    handed_.emplace(*folder_, ".x.quenvar-test", "x", "x");
    const std::string bytes = kHandedBytes;
    ASSERT_EQ(write(handed_->descriptor(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    handed_->Rewind();
  }

  // Makes the new file anew under the checker's own number; what had that
  // number gets it back at the end of the test.
  void HandUnderTheCheckersNumber() {
    handed_.reset();
    if (IsOpen(kCheckersNumber)) {
      saved_three_flags_ = (fcntl(kCheckersNumber, F_GETFD) & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
      saved_three_ = fcntl(kCheckersNumber, F_DUPFD_CLOEXEC, 10);
      ASSERT_GE(saved_three_, 0);
      ASSERT_EQ(close(kCheckersNumber), 0);
    }
    Hand();
    ASSERT_EQ(handed_->descriptor(), kCheckersNumber);
  }

  std::string Path(const std::string& name) const { return scratch_.File(name); }

  // A /bin/sh script named `name` in the scratch folder, made executable.
  std::string Script(const std::string& name, const std::string& body) const {
    testsupport::WriteBytes(Path(name), "#!/bin/sh\n" + body);
    EXPECT_EQ(chmod(Path(name).c_str(), 0755), 0);
    return Path(name);
  }

  // RunChecker, with the new file handed over; fails the test when it
  // leaves a child or a descriptor behind.
  CheckerRun Run(const Words& words, milliseconds limit) {
    const std::set<int> before = OpenDescriptors();
    CheckerRun run = RunWords(words, *handed_, steady_clock::now() + limit);
    EXPECT_TRUE(HasNoChild()) << "a child was left";
    EXPECT_EQ(OpenDescriptors(), before);
    return run;
  }

  // A line of a script that writes the process id `pid` ("$$" for its
  // own, "$!" for the child it started last) to the file `name`.
  std::string Record(const std::string& pid, const std::string& name) const {
    return "echo " + pid + " > '" + Path(name) + "'\n";
  }
  // The process id that Record wrote to `name`, or 0.
  pid_t Recorded(const std::string& name) const {
    const auto text = testsupport::ReadBytes(Path(name));
    return text ? static_cast<pid_t>(std::atoi(text->c_str())) : 0;
  }

  testsupport::ScratchFolder scratch_;
  std::optional<HeldFolder> folder_;
  std::optional<NewFile> handed_;
  int saved_three_ = -1;  // what had the checker's number, while a case has it
  int saved_three_flags_ = 0;
};

TEST_F(CheckerTest, CollectsBothStreamsAndTheExitStatus) {
  const CheckerRun run =
      Run({{Script("answer", "printf 'to out'\nprintf 'to err' >&2\nexit 3\n")}, {}}, kAmple);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "to out");
  EXPECT_EQ(run.err, "to err");
}

// A stream is read until it ends, whatever comes in small pieces and
// whichever stream ends first; a pause lets the first piece come alone.
TEST_F(CheckerTest, CollectsEachStreamToItsEnd) {
  const CheckerRun run = Run({{Script("pieces",
                                      "printf o; sleep 0.05; printf ut\n"
                                      "exec 1>&-\n"
                                      "printf e >&2; sleep 0.05; printf rr >&2\n")},
                              {}},
                             kAmple);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
}

// The checker reads the open file by the name it is given, between the
// words before and after it, whether the run holds it by another descriptor
// or by the one the checker finds it under, and reads nothing on standard
// input.
TEST_F(CheckerTest, ReadsTheHandedFileByItsNameAndNothingElse) {
  const std::string reader = Script("reader",
                                    "cat\n"
                                    "printf '%s\\n' \"$1\"\n"
                                    "cat \"$2\"\n"
                                    "shift 2\n"
                                    "printf '%s\\n' \"$@\"\n");
  const struct {
    const char* what;
    bool under_the_checkers_number;
  } cases[] = {{"held by another descriptor", false}, {"held by the checker's own", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.under_the_checkers_number) HandUnderTheCheckersNumber();
    const CheckerRun run = Run({{reader, "first word"}, {"after", "the file"}}, kAmple);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "first word\n" + std::string(kHandedBytes) + "after\nthe file\n");
    EXPECT_EQ(run.err, "");
  }
}

// The end signals, blocked while it starts, are the checker's to receive.
TEST_F(CheckerTest, StartsWithTheCallersSignalMask) {
  const CheckerRun run = Run({{Script("mask",
                                      "while read -r key value; do\n"
                                      "  if [ \"$key\" = SigBlk: ]; then printf %s \"$value\"; fi\n"
                                      "done < /proc/$$/status\n")},
                              {}},
                             kAmple);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, BlockedSignalsOf("self"));
}

TEST_F(CheckerTest, ProgramThatCannotStartFailsWithTheSystemsWords) {
  testsupport::WriteBytes(Path("not-executable"), "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(Path("not-executable").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  testsupport::WriteBytes(Path("no-interpreter"), "#!/no/such/shell\n");
  ASSERT_EQ(chmod(Path("no-interpreter").c_str(), 0755), 0);
  const struct {
    const char* what;
    std::string program;
    int error;
  } cases[] = {
      {"a file that may not be run", Path("not-executable"), EACCES},
      {"a folder", Path("folder"), EACCES},
      {"a script whose interpreter is missing", Path("no-interpreter"), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In a child, so that a wait for the failed start that never ends fails
    // the case.
    EXPECT_EQ(testsupport::OutcomeInChild([&] {
                const std::set<int> before = OpenDescriptors();
                std::string outcome = "it started";
                try {
                  RunWords({{c.program}, {}}, *handed_, steady_clock::now() + kAmple);
                } catch (const Failure& failure) {
                  outcome = failure.reason;
                }
                if (!HasNoChild()) outcome += ", a child left";
                if (OpenDescriptors() != before) outcome += ", descriptors left or closed";
                return outcome;
              }),
              std::strerror(c.error));
  }
}

// The checker leads a process group of its own, which the run can end
// whole.
TEST_F(CheckerTest, RunsInAProcessGroupOfItsOwn) {
  const CheckerRun run = Run({{Script("group",
                                      "read -r stat < /proc/$$/stat\n"
                                      "set -- ${stat##*) }\n"
                                      "echo \"$$ $3\"\n")},
                              {}},
                             kAmple);
  EXPECT_EQ(run.exit_status, 0);
  const int pid = std::atoi(run.out.c_str());
  ASSERT_GT(pid, 1) << run.out;
  EXPECT_EQ(run.out, std::to_string(pid) + " " + std::to_string(pid) + "\n");
}

// At the deadline the checker is killed, and so is every process of its
// group, whether it still writes, has closed its streams or has ended and
// left a child holding them; a run killed so has no exit status.
TEST_F(CheckerTest, KillsTheWholeGroupAtTheDeadline) {
  const struct {
    const char* what;
    const char* child;
    const char* rest;
  } cases[] = {
      {"it waits for a child", "sleep 30 &\n", "wait\n"},
      {"it closed its streams", "sleep 30 >/dev/null 2>&1 &\n", "exec >&- 2>&-\nwait\n"},
      {"it ended, its child holding its streams", "sleep 30 &\n", "exit 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path("checker").c_str());
    std::remove(Path("child").c_str());
    const std::string script =
        Script("slow", Record("$$", "checker") + c.child + Record("$!", "child") + c.rest);
    const CheckerRun run = Run({{script}, {}}, kShort);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_status, -1);
    for (const char* recorded : {"checker", "child"}) {
      const pid_t pid = Recorded(recorded);
      ASSERT_GT(pid, 1) << "the script did not get to record its " << recorded;
      EXPECT_TRUE(Ends(pid)) << "its " << recorded << " was left running";
      kill(pid, SIGKILL);
    }
  }
}

// What the checker leaves of its group when it ends by itself goes too.
TEST_F(CheckerTest, EndsWhatTheCheckerLeavesRunning) {
  const std::string script =
      Script("leaving", "sleep 30 >/dev/null 2>&1 &\n" + Record("$!", "child") + "exit 0\n");
  const CheckerRun run = Run({{script}, {}}, kAmple);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  const pid_t child = Recorded("child");
  ASSERT_GT(child, 1);
  EXPECT_TRUE(Ends(child)) << "its child was left running";
  kill(child, SIGKILL);
}

// Its streams closed, the checker still counts until it ends.
TEST_F(CheckerTest, ReportsTheExitOfACheckerThatClosedItsStreams) {
  const CheckerRun run =
      Run({{Script("quiet", "exec >&- 2>&-\nsleep 0.05\nexit 5\n")}, {}}, kAmple);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 5);
}

#ifdef __linux__
// A run killed by SIGKILL, which no handler sees, takes its checker along.
TEST_F(CheckerTest, CheckerEndsWithTheRunThatStartedIt) {
  const std::string script = Script("long", Record("$$", "checker") + "exec sleep 30\n");
  const pid_t run = fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    try {
      RunWords({{script}, {}}, *handed_, steady_clock::now() + std::chrono::seconds(30));
    } catch (const Failure&) {
      _exit(1);
    }
    _exit(0);
  }
  const bool started = testsupport::PollUntil(steady_clock::now() + std::chrono::seconds(5),
                                              [&] { return Recorded("checker") > 1; });
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  ASSERT_TRUE(started) << "the checker did not start";
  const pid_t checker = Recorded("checker");
  EXPECT_TRUE(Ends(checker)) << "the checker outlived the run";
  kill(checker, SIGKILL);
}
#endif

// An end signal that ends the run while the checker runs kills the
// checker's whole group too.
TEST_F(CheckerTest, EndSignalDuringTheCheckKillsTheCheckersGroup) {
  const std::string script =
      Script("signalling", Record("$$", "checker") + "sleep 30 &\n" + Record("$!", "child") +
                               "kill -TERM $PPID\nwait\n");
  const testsupport::ChildEnding ending = testsupport::EndingInChild([&] {
    EndAtOnceOnSignals("ended\n", 7);
    RunWords({{script}, {}}, *handed_, steady_clock::now() + std::chrono::seconds(30));
  });
  EXPECT_EQ(ending.exit_status, 7) << "signal " << ending.end_signal;
  EXPECT_EQ(ending.err, "ended\n");
  for (const char* recorded : {"checker", "child"}) {
    const pid_t pid = Recorded(recorded);
    ASSERT_GT(pid, 1) << "the script did not get to record its " << recorded;
    EXPECT_TRUE(Ends(pid)) << "its " << recorded << " was left running";
    kill(pid, SIGKILL);
  }
}

TEST_F(CheckerTest, ProgramInNamesOnlyFilesThatCanBeRun) {
  Script("program", "exit 0\n");
  testsupport::WriteBytes(Path("plain"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(Path("plain").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  const std::string folder = scratch_.path().string();
  const ProgramLookup found = ProgramIn(folder, "program");
  ASSERT_TRUE(found.program.has_value());
  EXPECT_EQ(found.program->name, Path("program"));
  EXPECT_TRUE(found.program->file.is_open());
  for (const char* name : {"plain", "folder", "missing"}) {
    SCOPED_TRACE(name);
    const ProgramLookup none = ProgramIn(folder, name);
    EXPECT_FALSE(none.program.has_value());
    EXPECT_FALSE(none.passed_over.has_value());
  }
}

}  // namespace
}  // namespace publish_os
