// What the end signals do to a run of quenvar-publish before and during the
// rename, and that closed standard streams never receive what it prints.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "publish/publish_fixture.h"
#include "testsupport/process_groups.h"
#include "testsupport/strace_command.h"
#include "testsupport/strace_reader.h"

namespace publish_test {
namespace {

using testsupport::GroupEnds;
using testsupport::ReadTrace;
using testsupport::TracedCall;
using testsupport::UnderStrace;

class PublishSignal : public Publish {};

// With standard input and error closed at the start, the next files the run
// opens would take their descriptors, and what it prints there would go
// into them: into the new PAC file, were it the first. The run opens the
// null device in their place first, which a checker of the run reads off
// its descriptors.
TEST_F(PublishSignal, ClosedStandardStreamsNeverReceiveWhatThePublisherPrints) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX descriptors";
  Write("list.txt", kList);
  Launch launch;
  launch.path_folder = "no-checker";  // so that the note is printed
  launch.shell_prefix = "exec 0<&- 2>&- && ";
  const ProgramResult result = RunPublish({"list.txt", "proxy.pac"}, launch);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));

  const std::string marks = File("marks");
  InstallFake("stand-in/pactester", "/bin/readlink /proc/$PPID/fd/0 > '" + marks +
                                        ".0'\n/bin/readlink /proc/$PPID/fd/2 > '" + marks +
                                        ".2'\n" + AnsweringEveryUrl("DIRECT"));
  launch.path_folder = "stand-in";
  Write("other.txt", "198.51.100.7:80\n");
  const ProgramResult checked = RunPublish({"other.txt", "proxy.pac"}, launch);
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(Bytes("proxy.pac"), Direct("other.txt"));
  EXPECT_EQ(Bytes("marks.0"), "/dev/null\n");
  EXPECT_EQ(Bytes("marks.2"), "/dev/null\n");
}

// Standard output piped into a command that has ended, as into head: the
// write fails, in place of SIGPIPE ending the run with its temporary file
// left behind, and the run exits with its own failure status.
TEST_F(Publish, OutputPipeWithoutAReaderFailsTheRunWithoutASignal) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  // The dry run writes what pactester answered.
  ASSERT_TRUE(Exists("checker/pactester")) << "install the Debian package libpacparser1";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--dry-run", "list.txt", "www/proxy.pac"},
       "quenvar-publish: cannot write the answers to standard output; www/proxy.pac was left as "
       "it was\n"},
      {{"--help"}, ""},
      {{"--version"}, ""},
  };
  testsupport::ChildLimits limits;
  limits.output_unread = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const auto snapshot = SnapshotFolder(File("www"));
    const ProgramResult result = testsupport::RunProgram(PublishCommand(c.arguments, {}),
                                                         folder_.path().string(), 60, limits);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.end_signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
  }
}

// A signal ignored when the run starts (nohup, a background job of a
// script) stays ignored, as every shell leaves it: the run publishes.
TEST_F(PublishSignal, SignalIgnoredFromTheStartStaysIgnored) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const std::string started = File("checker-started");
  InstallFake("stand-in/pactester", ": > '" + started + "'\n/bin/sleep 1\n" +
                                        AnsweringEveryUrl("PROXY 192.0.2.10:3128; "));
  Launch launch;
  launch.path_folder = "stand-in";
  launch.shell_prefix = "trap '' HUP && ";
  const SignalledRun run = RunAndSignal(
      PublishCommand({"list.txt", "www/proxy.pac"}, launch),
      [&](pid_t child) { return fs::exists(started) ? child : 0; }, SIGHUP);
  EXPECT_TRUE(run.signal_sent);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
}

// A signal before the rename ends the run at once: the checker goes with
// its whole process group, even one that ignores TERM, the temporary file
// is removed and PAC is as it was.
TEST_F(PublishSignal, SignalDuringTheCheckEndsTheRunAndLeavesThePacFile) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write("list.txt", kList);
  MakeFolder("www");
  const std::string marks = File("marks");
  // A checker that ignores TERM, with a child in its group, that writes
  // its process group and then a mark, and never answers.
  std::string checker = "trap '' TERM\n";
  // The fifth field of /proc/PID/stat is the process group.
  checker += "read -r stat < /proc/$$/stat\nset -- $stat\n";
  checker += "echo \"$5\" > '" + marks + ".group'\n";
  checker += "/bin/sleep 120 </dev/null >/dev/null 2>&1 &\n";
  checker += ": > '" + marks + ".started'\nwait";
  InstallFake("stand-in/pactester", checker);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(std::string("signal ") + strsignal(signal_number));
    fs::remove(marks + ".group");
    fs::remove(marks + ".started");
    Write("www/proxy.pac", kOldPac);
    const auto snapshot = SnapshotFolder(File("www"));
    Launch launch;
    launch.path_folder = "stand-in";
    // A bound longer than this test waits: the run must end on the signal.
    launch.check_seconds = "100";
    const SignalledRun run = RunAndSignal(
        PublishCommand({"list.txt", "www/proxy.pac"}, launch),
        [&](pid_t child) { return fs::exists(marks + ".started") ? child : 0; }, signal_number);
    EXPECT_TRUE(run.signal_sent) << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    ExpectOneLine(run.err, "stopped by a signal");
    EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
    const pid_t group = std::atoi(Bytes("marks.group").value_or("0").c_str());
    ASSERT_GT(group, 0);
    ASSERT_NE(group, getpgrp()) << "the checker has no process group of its own";
    EXPECT_TRUE(GroupEnds(group)) << "the checker's group lives on";
    kill(-group, SIGKILL);
  }
}

// From the moment the rename starts a signal is held: TERM sent while
// strace holds the rename back ends the run with 0, and PAC is the new
// document.
TEST_F(PublishSignal, SignalDuringTheRenameIsHeldAndTheExitStatusSaysPublished) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const std::string renames = "rename,renameat,renameat2";
  const std::vector<std::string> words =
      UnderStrace(File("trace"), {"trace=" + renames, "inject=" + renames + ":delay_enter=1000000"},
                  PublishCommand({"--no-check", "list.txt", "www/proxy.pac"}, Launch()));
  // strace writes the call when it enters it, before the delay, and ends
  // its line only when it returns, so the test ends the line itself. The
  // line starts with the program's pid.
  const auto renaming = [this](pid_t) -> pid_t {
    for (const TracedCall& call : ReadTrace(Bytes("trace").value_or("") + ") = ?\n")) {
      if (call.call.rfind("rename", 0) == 0) return std::atoi(call.pid.c_str());
    }
    return 0;
  };
  const SignalledRun run = RunAndSignal(words, renaming, SIGTERM);
  EXPECT_TRUE(run.signal_sent) << Bytes("trace").value_or("");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
}

// What the folder's owner puts under the new file's name after the last
// check, while strace holds the rename back, is what the rename moves: the
// run then says that PAC is that, not its document, and never that it
// published, nor that PAC was left as it was.
TEST_F(PublishSignal, NewFileSwappedBeforeTheRenameIsNeverCalledPublished) {
  if (ProgramIsWindows()) GTEST_SKIP() << "Windows renames the file by its handle";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  Write("secret", "a file only its owner may read\n");
  const std::string renames = "rename,renameat,renameat2";
  const std::vector<std::string> words =
      UnderStrace(File("trace"), {"trace=" + renames, "inject=" + renames + ":delay_enter=1000000"},
                  PublishCommand({"--no-check", "list.txt", "www/proxy.pac"}, Launch()));
  bool swapped = false;
  const auto swap_when_renaming = [&](pid_t) -> pid_t {
    for (const TracedCall& call : ReadTrace(Bytes("trace").value_or("") + ") = ?\n")) {
      if (call.call.rfind("rename", 0) != 0) continue;
      for (const auto& entry : fs::directory_iterator(File("www"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".proxy.pac.", 0) != 0) continue;
        fs::create_symlink(File("secret"), File("www/planted"));
        fs::rename(File("www/planted"), entry.path());
        swapped = true;
      }
      return std::atoi(call.pid.c_str());
    }
    return 0;
  };
  // Signal 0 sends nothing: the swap is all that happens to the run.
  const SignalledRun run = RunAndSignal(words, swap_when_renaming, 0);
  ASSERT_TRUE(swapped) << Bytes("trace").value_or("");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  ExpectOneLine(run.err,
                "was replaced by something else meanwhile, which now stands in the place "
                "of www/proxy.pac: it is not this run's document\n");
  EXPECT_FALSE(Contains(run.err, "left as it was")) << run.err;
  EXPECT_TRUE(Info("www/proxy.pac").link);
}

}  // namespace
}  // namespace publish_test
