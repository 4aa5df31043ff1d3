// What quenvar-publish publishes and what the new file takes over from the
// old one, the order of its flushes and rename, its command line, and that
// an unchanged document is left alone while a reader fetching the PAC file
// from nginx as it publishes again and again always gets one whole document.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "publish/publish_fixture.h"
#include "testsupport/http_get.h"
#include "testsupport/nginx_server.h"
#include "testsupport/strace_command.h"
#include "testsupport/strace_reader.h"

namespace publish_test {
namespace {

using testsupport::FirstArgument;
using testsupport::FirstQuoted;
using testsupport::IsOpen;
using testsupport::LastUseOfFd;
using testsupport::ReadTrace;
using testsupport::SyncOf;
using testsupport::TracedCall;
using testsupport::UnderStrace;

TEST_F(Publish, PublishesWhatTheConverterWritesAndReplacesItLater) {
  MakeFolder("in");
  MakeFolder("www");
  Write("in/list.txt", "192.0.2.10:3128\n\n192.0.2.11:8080\n");
  Write("in/common.txt", kCommon);
  Write("in/other.txt", "198.51.100.7:80\n");
  Write("in/other-common.txt", "\nif (dnsDomainIs(host, \".test\")) return \"DIRECT\";\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string list;
    std::string common;  // named to the converter; common.txt beside the list else
  };
  const std::vector<Case> cases = {
      {"a new PAC file, with common.txt beside the list",
       {"in/list.txt", "www/proxy.pac"},
       "in/list.txt",
       ""},
      {"over it, with a named common file",
       {"in/other.txt", "www/proxy.pac", "in/other-common.txt"},
       "in/other.txt",
       "in/other-common.txt"},
      {"over it, by absolute names, with an empty word as the common file",
       {File("in/list.txt"), File("www/proxy.pac"), ""},
       "in/list.txt",
       ""},
      {"over it, unchecked", {"--no-check", "in/other.txt", "www/proxy.pac"}, "in/other.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPublishes(c.arguments);
    const std::optional<std::string> published = Bytes("www/proxy.pac");
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(*published, Direct(c.list, c.common));
    EXPECT_TRUE(Contains(*published, "DIRECT")) << "no common text";
    // Nothing is left beside it.
    EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
  }
}

TEST_F(Publish, GivesTheNewFileTheModeOfTheOneItReplaces) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX modes";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    const char* umask;
    int before;  // the mode of the existing PAC file; -1 for none
    mode_t after;
  };
  const std::vector<Case> cases = {
      {"new, umask 022", "022", -1, 0644},
      {"new, umask 077", "077", -1, 0644},
      {"new, umask 000", "000", -1, 0644},
      {"0640 kept", "022", 0640, 0640},
      {"0751 kept", "022", 0751, 0751},
      {"0600 kept under umask 000", "000", 0600, 0600},
      {"set-user-ID left out", "022", 04755, 0755},
      {"set-group-ID and sticky left out", "022", 03664, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    const std::string pac = folder + "/proxy.pac";
    if (c.before >= 0) {
      Write(pac, kOldPac);
      Chmod(pac, static_cast<mode_t>(c.before));
    }
    Launch launch;
    launch.umask = c.umask;
    ExpectPublishes({"list.txt", pac}, launch);
    const FileInfo info = Info(pac);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.mode, c.after) << std::oct << info.mode;
    EXPECT_EQ(Bytes(pac), Direct("list.txt"));
  }
}

// A link at the PAC name is replaced by the new file, with the mode of the
// file it led to, which stays as it was.
TEST_F(Publish, ReplacesALinkNotTheFileItLeadsTo) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX links";
  Write("list.txt", kList);
  MakeFolder("www");
  MakeFolder("elsewhere");
  Write("elsewhere/target.pac", kOldPac);
  Chmod("elsewhere/target.pac", 0640);
  fs::create_symlink(File("elsewhere/target.pac"), File("www/proxy.pac"));
  ExpectPublishes({"list.txt", "www/proxy.pac"});
  const FileInfo info = Info("www/proxy.pac");
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.mode, 0640u) << std::oct << info.mode;
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_EQ(Bytes("elsewhere/target.pac"), kOldPac);
  EXPECT_EQ(Info("elsewhere/target.pac").mode, 0640u);
}

// A web server that reads the file through its group, or as its owner, can
// read the new one too.
TEST_F(Publish, GivesTheNewFileTheGroupAndOwnerOfTheOneItReplaces) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  Chown("www/proxy.pac", 65534, 65534);
  Chmod("www/proxy.pac", 0640);
  ExpectPublishes({"list.txt", "www/proxy.pac"});
  const FileInfo info = Info("www/proxy.pac");
  EXPECT_EQ(info.owner, 65534u);
  EXPECT_EQ(info.group, 65534u);
  EXPECT_EQ(info.mode, 0640u) << std::oct << info.mode;
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
}

// A run that is not root, over a file that another user (root, by hand)
// left in the run's user's own folder, which only that user may write:
// the new file is the user's own, with the old mode, and keeps the old
// group where the user is in it (the mode without it: below). No owner or
// group is set that needs no setting, since the systemd unit's filter
// refuses the calls.
TEST_F(Publish, TheFoldersOwnerReplacesWhatAnotherUserLeftInIt) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's file";
  Write("list.txt", kList);
  constexpr gid_t kTheirGroup = 4242;
  struct Case {
    const char* name;
    gid_t old_group;
    std::vector<unsigned> groups;  // the user's besides its own, 65534
    mode_t mode;
    gid_t new_group;
    bool chown_called;
  };
  const std::vector<Case> cases = {
      {"root's group", 0, {}, 0644, 65534, false},
      // It reads the old file, to compare, through that group.
      {"a group the user is in", kTheirGroup, {kTheirGroup}, 0640, kTheirGroup, true},
      {"a group the user is not in", kTheirGroup, {}, 0604, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    const std::string pac = folder + "/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, 0, c.old_group);
    Chmod(pac, c.mode);
    Chown(folder, 65534, 65534);
    Chmod(folder, 0755);
    Launch launch;
    launch.unprivileged = true;
    launch.groups = c.groups;
    const std::vector<std::string> words = UnderStrace(File("trace"), {"trace=%file,fchown"},
                                                       PublishCommand({"list.txt", pac}, launch));
    ExpectPublished(testsupport::RunProgram(words, folder_.path().string(), 60));
    const FileInfo info = Info(pac);
    EXPECT_EQ(info.owner, 65534u);
    EXPECT_EQ(info.group, c.new_group);
    EXPECT_EQ(info.mode, c.mode) << std::oct << info.mode;
    EXPECT_EQ(Bytes(pac), Direct("list.txt"));
    const std::string trace = Bytes("trace").value_or("");
    EXPECT_EQ(Contains(trace, "chown"), c.chown_called) << trace;
  }
}

// The same replacement where the new file cannot keep the old group: its
// group is the user's own, whose members the old file let do only what it
// let others do, so the new file's group bits are the old group's and
// others' bits together. Where the user is in the old group, the mode is
// kept whole. Without the group and without others' read bit, the old file
// cannot be read to compare, and the run is refused.
TEST_F(Publish, NewFileWithoutTheOldGroupGivesItsGroupNoMoreThanOthersHad) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's file";
  Write("list.txt", kList);
  constexpr gid_t kTheirGroup = 4242;
  constexpr gid_t kOwnGroup = 65534;
  struct Case {
    const char* name;
    gid_t old_group;
    bool in_old_group;
    mode_t old_mode;
    bool published;
    gid_t new_group;
    mode_t new_mode;
  };
  const std::vector<Case> cases = {
      {"in the group, 0664", kTheirGroup, true, 0664, true, kTheirGroup, 0664},
      {"in the group, 0660", kTheirGroup, true, 0660, true, kTheirGroup, 0660},
      {"in the group, 0644", kTheirGroup, true, 0644, true, kTheirGroup, 0644},
      {"in the group, 0666", kTheirGroup, true, 0666, true, kTheirGroup, 0666},
      {"in the group, 0640", kTheirGroup, true, 0640, true, kTheirGroup, 0640},
      {"not in the group, 0664", kTheirGroup, false, 0664, true, kOwnGroup, 0644},
      {"not in the group, 0660", kTheirGroup, false, 0660, false, 0, 0},
      {"not in the group, 0644", kTheirGroup, false, 0644, true, kOwnGroup, 0644},
      {"not in the group, 0666", kTheirGroup, false, 0666, true, kOwnGroup, 0666},
      {"not in the group, 0640", kTheirGroup, false, 0640, false, 0, 0},
      {"root's own group, 0664", 0, false, 0664, true, kOwnGroup, 0644},
      {"root's own group, 0674", 0, false, 0674, true, kOwnGroup, 0644},
      {"root's own group, 0675", 0, false, 0675, true, kOwnGroup, 0655},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    const std::string pac = folder + "/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, 0, c.old_group);
    Chmod(pac, c.old_mode);
    Chown(folder, 65534, 65534);
    Chmod(folder, 0755);
    Launch launch;
    launch.unprivileged = true;
    if (c.in_old_group) launch.groups = {c.old_group};
    const ProgramResult result = RunPublish({"--no-check", "list.txt", pac}, launch);
    const FileInfo info = Info(pac);
    if (!c.published) {
      ExpectFailed(result, "cannot read " + pac + ": Permission denied");
      EXPECT_EQ(info.owner, 0u);
      EXPECT_EQ(info.group, c.old_group);
      EXPECT_EQ(info.mode, c.old_mode) << std::oct << info.mode;
      EXPECT_EQ(Bytes(pac), kOldPac);
      continue;
    }
    ExpectPublished(result);
    EXPECT_EQ(info.owner, 65534u);
    EXPECT_EQ(info.group, c.new_group);
    EXPECT_EQ(info.mode, c.new_mode) << std::oct << info.mode;
    EXPECT_EQ(Bytes(pac), Direct("list.txt"));
    EXPECT_EQ(SnapshotFolder(File(folder)).size(), 1u);
  }
}

TEST_F(Publish, WrongCommandLinePrintsTheUsageAndExitsWith2) {
  Write("list.txt", kList);
  const auto snapshot = SnapshotFolder(folder_.path());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"list.txt"},
      {"list.txt", "proxy.pac", "common.txt", "more"},
      {"--no-check"},
      {"--no-check", "list.txt"},
      {"--no-check", "list.txt", "proxy.pac", "common.txt", "more"},
      {"--dry-run"},
      {"--dry-run", "list.txt"},
      {"--no-check", "--dry-run", "list.txt"},
      {"--dry-run", "--no-check", "list.txt", "proxy.pac", "common.txt", "more"},
      // A word that starts with "-" and is no option is a wrong command line,
      // wherever it stands, and so is an option given twice.
      {"--bogus", "list.txt", "proxy.pac"},
      {"list.txt", "proxy.pac", "--bogus"},
      {"--dryrun", "list.txt", "proxy.pac"},
      {"-n", "list.txt", "proxy.pac"},
      {"list.txt", "--dry-run", "proxy.pac", "--dry-run"},
      {"--lock-wait=", "list.txt", "proxy.pac"},
      {"--lock-wait=5s", "list.txt", "proxy.pac"},
      {"--settle=100", "list.txt", "proxy.pac"},
      {"--watch", "--dry-run", "list.txt", "proxy.pac"},
      {"--", "list.txt"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " words, " +
                 (HasWord(arguments, "--no-check") ? "with" : "without") + " --no-check");
    const ProgramResult result = RunPublish(arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, sizeof kUsage - 1), kUsage) << result.err;
    EXPECT_EQ(SnapshotFolder(folder_.path()), snapshot);
  }
}

// Options may stand anywhere before "--", and "--" ends them, so that a
// list whose name starts with "-" can still be given.
TEST_F(Publish, OptionsStandAnywhereBeforeTheirEnd) {
  Write("list.txt", kList);
  Write("-x", "198.51.100.7:80\n");
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const ProgramResult dry = RunPublish({"list.txt", "www/proxy.pac", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(Bytes("www/proxy.pac"), kOldPac);
  ExpectPublishes({"list.txt", "--no-check", "www/proxy.pac"});
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  ExpectPublishes({"--no-check", "--", "-x", "www/proxy.pac"});
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("-x"));
}

// --help and --version answer on standard output and exit 0; the help is
// the usage that a wrong command line prints on standard error.
TEST_F(Publish, HelpAndVersionAnswerOnStandardOutput) {
  const auto snapshot = SnapshotFolder(folder_.path());
  const ProgramResult wrong = RunPublish({});
  const ProgramResult help = RunPublish({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  EXPECT_EQ(help.out, wrong.err);
  EXPECT_TRUE(Contains(help.out, "--help | --version")) << help.out;
  const ProgramResult version = RunPublish({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "quenvar-publish " QUENVAR_VERSION "\n");
  EXPECT_EQ(SnapshotFolder(folder_.path()), snapshot);
}

// The check's bound takes every whole number of seconds up to nine digits,
// which an int holds; a longer one is refused (see the failure tests).
TEST_F(Publish, CheckBoundOfNineDigitsIsTaken) {
  Write("list.txt", kList);
  Launch launch;
  launch.check_seconds = "999999999";
  if (ProgramIsWindows()) launch.stand_in = "PROXY 192.0.2.10:3128; ";
  ExpectPublished(RunPublish({"list.txt", "proxy.pac"}, launch));
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));
}

// A dry run does all but the rename: it shows each checked address with
// pactester's answer on standard output, and exits as the publish would,
// with PAC, or its absence, as it was and no temporary file left. With
// --no-check it asks nothing and shows nothing.
TEST_F(Publish, DryRunShowsTheAnswersAndLeavesThePacFileAsItWas) {
  Write("list.txt", kList);
  Write("good.txt", Returning("PROXY 192.0.2.10:3128"));
  Write("refused.txt", Returning("PROXY 192.0.2.10:99999"));
  Write("broken.txt", kBrokenCommon);
  struct Case {
    const char* name;
    std::string common;
    std::string stand_in;  // the Windows stand-in's answer
    bool no_check;
    int exit_status;
    std::string out;
    std::string err;  // a part of it
  };
  const std::vector<Case> cases = {
      {"answers taken", "good.txt", "PROXY 192.0.2.10:3128", false, 0,
       "http://example.com/ -> PROXY 192.0.2.10:3128\n"
       "https://example.com/ -> PROXY 192.0.2.10:3128\n"
       "http://intranet/ -> PROXY 192.0.2.10:3128\n",
       ""},
      {"an answer refused", "refused.txt", "PROXY 192.0.2.10:99999", false, 1,
       "http://example.com/ -> PROXY 192.0.2.10:99999\n", "port out of range"},
      {"a script error", "broken.txt", "error", false, 1, "", "SyntaxError"},
      {"unchecked", "broken.txt", "error", true, 0, "", ""},
  };
  for (const Case& c : cases) {
    for (const bool old_pac : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (old_pac ? ", over a PAC file" : ", no PAC file yet"));
      MakeFolder("www");
      if (old_pac) Write("www/proxy.pac", kOldPac);
      const auto snapshot = SnapshotFolder(File("www"));
      Launch launch;
      if (ProgramIsWindows()) launch.stand_in = c.stand_in;
      std::vector<std::string> arguments = {"--dry-run", "list.txt", "www/proxy.pac", c.common};
      if (c.no_check) arguments.insert(arguments.begin(), "--no-check");
      const ProgramResult result = RunPublish(arguments, launch);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
      EXPECT_EQ(result.out, c.out);
      if (c.err.empty()) {
        EXPECT_EQ(result.err, "");
      } else {
        ExpectOneLine(result.err, c.err);
      }
      EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
      fs::remove_all(File("www"));
    }
  }
}

// Without pactester nothing checks the script text: the file is published
// as the converter wrote it, broken or not, with a note; --no-check
// publishes it without the check and without the note.
TEST_F(Publish, UncheckedPublishingWithAndWithoutANote) {
  Write("list.txt", kList);
  Write("broken.txt", kBrokenCommon);
  struct Case {
    const char* name;
    std::string path_folder;
    bool no_check;
  };
  const std::vector<Case> cases = {
      {"no pactester on PATH", "no-checker", false},
      {"no pactester on PATH, --no-check", "no-checker", true},
      {"pactester on PATH, --no-check", "checker", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("proxy.pac"));
    Launch launch;
    launch.path_folder = c.path_folder;
    std::vector<std::string> arguments = {"list.txt", "proxy.pac", "broken.txt"};
    if (c.no_check) arguments.insert(arguments.begin(), "--no-check");
    ExpectPublishes(arguments, launch);
    EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt", "broken.txt"));
  }
}

// The note that pactester was not found says where it comes from: on
// Linux its Debian package, on Windows pacparser's release and PATH. Under
// Wine, a stand-in pactester.exe on PATH takes the note away.
TEST_F(Publish, NoteSaysWherePactesterComesFrom) {
  Write("list.txt", kList);
  Launch launch;
  launch.path_folder = "no-checker";
  const ProgramResult result = RunPublish({"list.txt", "proxy.pac"}, launch);
  ExpectPublished(result, kUnchecked);
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));
  const std::string where =
      ProgramIsWindows()
          ? "pactester not found (pactester.exe comes with pacparser's Windows release and must "
            "be in a folder of PATH): proxy.pac is published unchecked\n"
          : "pactester not found (Debian package libpacparser1): proxy.pac is published "
            "unchecked\n";
  EXPECT_EQ(result.err, kPrefix + where);
  // A dry run says what a publish would do.
  fs::remove(File("proxy.pac"));
  const ProgramResult dry = RunPublish({"--dry-run", "list.txt", "proxy.pac"}, launch);
  ExpectPublished(dry, "proxy.pac would be published unchecked");
  EXPECT_FALSE(Exists("proxy.pac"));
  if (!ProgramIsWindows()) return;
  launch.stand_in = "PROXY 192.0.2.10:3128";
  ExpectPublished(RunPublish({"list.txt", "proxy.pac"}, launch));
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));
}

// The room the reads reserve for the list's size never takes the room the
// write needs: a list that ends at a Ctrl-Z, before a sparse tail a little
// shorter than the address-space limit, is published.
TEST_F(Publish, ListSizeIsOnlyAHintForTheRoomReserved) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX limits";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space";
  constexpr std::uint64_t kLimit = std::uint64_t{32} << 20;
  const std::string text = "192.0.2.10:3128\r\n\x1A";
  Write("list.txt", text);
  fs::resize_file(File("list.txt"), text.size() + kLimit - (std::uint64_t{3} << 20));
  testsupport::ChildLimits limits;
  limits.address_space_bytes = kLimit;
  const ProgramResult result =
      testsupport::RunProgram(PublishCommand({"--no-check", "list.txt", "proxy.pac"}, {}),
                              folder_.path().string(), 30, limits);
  ExpectPublished(result);
  Write("short.txt", "192.0.2.10:3128\r\n");
  EXPECT_EQ(Bytes("proxy.pac"), Direct("short.txt"));
}

// Under strace: the temporary file, made relative to the held folder,
// exclusively and never through a link, is flushed before the rename, and
// the folder after it, so that a crash leaves the old document or the new
// one under PAC's name.
TEST_F(Publish, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  if (ProgramIsWindows()) GTEST_SKIP() << "strace traces Linux programs";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const std::vector<std::string> words = UnderStrace(
      File("trace"), {"trace=open,openat,creat,close,fsync,fdatasync,rename,renameat,renameat2"},
      PublishCommand({"--no-check", "list.txt", "www/proxy.pac"}, Launch()));
  ExpectPublished(testsupport::RunProgram(words, folder_.path().string(), 60));
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  const std::string trace = Bytes("trace").value_or("");
  const std::vector<TracedCall> calls = ReadTrace(trace);

  int rename_at = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    if (calls[i].call.rfind("rename", 0) == 0 && Contains(calls[i].arguments, "\"proxy.pac\"") &&
        calls[i].result == "0") {
      rename_at = i;
    }
  }
  ASSERT_GE(rename_at, 0) << "no rename to proxy.pac:\n" << trace;
  const TracedCall& rename = calls[rename_at];
  const std::string pid = rename.pid;
  const std::string temp_name = FirstQuoted(rename);
  // ".proxy.pac.quenvar-" and ten characters, hidden beside PAC.
  EXPECT_EQ(temp_name.rfind(".proxy.pac.quenvar-", 0), 0u) << temp_name;
  EXPECT_EQ(temp_name.size(), sizeof ".proxy.pac.quenvar-" - 1 + 10) << temp_name;
  const std::string folder_fd = FirstArgument(rename);
  ASSERT_NE(folder_fd, "AT_FDCWD") << "the rename is not relative to a held folder:\n" << trace;

  // The folder: opened before the rename and not closed since.
  const int folder_open = LastUseOfFd(calls, rename_at, pid, folder_fd);
  ASSERT_GE(folder_open, 0) << trace;
  EXPECT_TRUE(IsOpen(calls[folder_open])) << "fd " << folder_fd << " is closed:\n" << trace;
  // Reached one folder at a time, the held folder is opened last as "."
  // relative to the descriptor of the way there.
  const std::string folder_name = FirstQuoted(calls[folder_open]);
  EXPECT_TRUE(folder_name == "www" || folder_name == "www/" || folder_name == "." ||
              fs::path(folder_name).filename() == "www")
      << trace;

  // The temporary file: the last open of its name before the rename.
  int temp_open = -1;
  for (int i = rename_at - 1; i >= 0 && temp_open < 0; --i) {
    if (calls[i].pid == pid && IsOpen(calls[i]) && FirstQuoted(calls[i]) == temp_name)
      temp_open = i;
  }
  ASSERT_GE(temp_open, 0) << "no open of " << temp_name << ":\n" << trace;
  const TracedCall& temp = calls[temp_open];
  EXPECT_EQ(FirstArgument(temp), folder_fd) << "not made relative to the held folder";
  for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW", "0600"}) {
    EXPECT_TRUE(Contains(temp.arguments, flag)) << flag << " missing: " << temp.arguments;
  }
  const std::string temp_fd = temp.result.substr(0, temp.result.find(' '));
  EXPECT_GE(SyncOf(calls, temp_open + 1, rename_at, pid, temp_fd), 0)
      << "the temporary file is not flushed before the rename:\n"
      << trace;
  EXPECT_GE(SyncOf(calls, rename_at + 1, static_cast<int>(calls.size()), pid, folder_fd), 0)
      << "the folder is not flushed after the rename:\n"
      << trace;
}

// A document equal to PAC's leaves PAC as it is, so web servers keep
// answering 304 to the conditional requests of clients that have it.
TEST_F(Publish, UnchangedDocumentLeavesThePacFileAlone) {
  Write("list.txt", kList);
  Write("other.txt", "198.51.100.7:80\n");
  MakeFolder("www");
  // Without pactester under Wine, --no-check keeps the runs silent.
  std::vector<std::string> arguments = {"list.txt", "www/proxy.pac"};
  if (ProgramIsWindows()) arguments.insert(arguments.begin(), "--no-check");
  ExpectPublishes(arguments);
  // A time in the past, so that any new file would show a later one.
  const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, File("www/proxy.pac").c_str(), past, 0), 0);
  const FileInfo before = Info("www/proxy.pac");

  testsupport::NginxServer nginx(File("nginx"), File("www"));
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const testsupport::HttpResponse first = testsupport::HttpGet(nginx.port(), "/proxy.pac");
  ASSERT_EQ(first.status, 200) << first.error;
  const std::string last_modified = first.Header("Last-Modified");
  ASSERT_NE(last_modified, "");

  ExpectPublishes(arguments);
  const FileInfo after = Info("www/proxy.pac");
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_TRUE(SameTime(after.modified, before.modified));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
  EXPECT_EQ(ConditionalGetStatus(nginx.port(), "/proxy.pac", last_modified), 304);

  // A changed document is served anew.
  arguments[arguments.size() - 2] = "other.txt";
  ExpectPublishes(arguments);
  EXPECT_EQ(ConditionalGetStatus(nginx.port(), "/proxy.pac", last_modified), 200);
}

// nginx serves the PAC file while it is published again and again, from
// two lists of very different sizes: every fetch gets one of the two whole
// documents, never a part, a mix or a missing file.
TEST_F(Publish, ReaderOfTheServedFileGetsOneWholeDocumentOrTheOther) {
  // A Windows program under Wine takes far longer to start.
  const int publishes = ProgramIsWindows() ? 12 : 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  MakeFolder("www");
  // About a hundred bytes, and more than the converter's 1 MiB block.
  Write("small.txt", testsupport::MakeProxyList(1, 2).text);
  Write("large.txt", testsupport::MakeProxyList(1, 50000).text);
  const std::string small = Direct("small.txt");
  const std::string large = Direct("large.txt");
  ASSERT_GT(large.size(), 1u << 20);
  ExpectPublishes({"--no-check", "small.txt", "www/proxy.pac"});

  testsupport::NginxServer nginx(File("nginx"), File("www"));
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  std::atomic<bool> stop{false};
  std::atomic<int> fetches{0};
  int small_seen = 0;
  int large_seen = 0;
  std::vector<std::string> wrong;  // what was wrong with the first few bad fetches
  std::thread reader([&] {
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      const testsupport::HttpResponse response = testsupport::HttpGet(nginx.port(), "/proxy.pac");
      if (response.error.empty() && response.status == 200 && response.body == small) {
        ++small_seen;
      } else if (response.error.empty() && response.status == 200 && response.body == large) {
        ++large_seen;
      } else if (wrong.size() < 5) {
        wrong.push_back("status " + std::to_string(response.status) + ", " +
                        std::to_string(response.body.size()) + " bytes, error '" + response.error +
                        "'");
      }
      ++fetches;
    }
  });
  int published = 0;
  for (int i = 0; i < publishes && std::chrono::steady_clock::now() < deadline; ++i) {
    const ProgramResult result =
        RunPublish({"--no-check", i % 2 == 0 ? "large.txt" : "small.txt", "www/proxy.pac"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (result.exit_status == 0) ++published;
    // Two more fetches: the second one started after this rename.
    const int seen = fetches;
    while (fetches < seen + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(published, publishes) << "the time bound ran out";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " bad fetches, the first: " << wrong.front();
  EXPECT_GE(small_seen, publishes / 2);
  EXPECT_GE(large_seen, publishes / 2);
  EXPECT_EQ(small_seen + large_seen, fetches.load());
}

// The converter writes names of up to 255 bytes, and so the publisher
// publishes under them, with a temporary name that fits beside them.
TEST_F(Publish, PublishesUnderNamesOfUpTo255Bytes) {
  if (ProgramIsWindows()) GTEST_SKIP() << "the ANSI calls take whole names of 260 bytes at most";
  Write("list.txt", kList);
  for (const std::size_t size :
       {std::size_t{235}, std::size_t{236}, std::size_t{243}, std::size_t{244}, std::size_t{255}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string folder = "case" + std::to_string(size);
    MakeFolder(folder);
    const std::string pac = folder + "/" + std::string(size - 4, 'p') + ".pac";
    ExpectPublishes({"--no-check", "list.txt", pac});
    EXPECT_EQ(Bytes(pac), Direct("list.txt"));
    EXPECT_EQ(SnapshotFolder(File(folder)).size(), 1u);
  }
}

// Two documents of one size that differ only far past the first block the
// comparison reads: the second is published all the same.
TEST_F(Publish, ChangeFarIntoALargeDocumentIsPublished) {
  std::string list = testsupport::MakeProxyList(1, 5000).text;
  Write("first.txt", list);
  list[list.size() - 3] = list[list.size() - 3] == '1' ? '2' : '1';
  Write("second.txt", list);
  MakeFolder("www");
  ExpectPublishes({"--no-check", "first.txt", "www/proxy.pac"});
  const std::string first = Direct("first.txt");
  const std::string second = Direct("second.txt");
  ASSERT_EQ(first.size(), second.size());
  ASSERT_GT(first.size(), std::size_t{1} << 16);
  ASSERT_NE(first, second);
  EXPECT_EQ(Bytes("www/proxy.pac"), first);
  ExpectPublishes({"--no-check", "second.txt", "www/proxy.pac"});
  EXPECT_EQ(Bytes("www/proxy.pac"), second);
}

// Each run's temporary file is named the stem with its mark and ten letters
// or digits,
// the pattern that the clean-up takes, drawn anew each time. A stand-in
// pactester lists PAC's folder while the file is there.
TEST_F(Publish, TemporaryNameIsTheStemAndTenRandomLettersOrDigits) {
  if (ProgramIsWindows()) GTEST_SKIP() << "a shell script as the stand-in pactester";
  constexpr int kRuns = 20;
  Write("list.txt", kList);
  MakeFolder("www");
  const std::string listing = File("listing");
  InstallFake("stand-in/pactester", "/bin/ls -a '" + File("www") + "' >> '" + listing + "'\n" +
                                        AnsweringEveryUrl("DIRECT"));
  Launch launch;
  launch.path_folder = "stand-in";
  for (int run = 0; run < kRuns; ++run) {
    ExpectPublished(RunPublish({"list.txt", "www/proxy.pac"}, launch));
  }
  const std::string stem = ".proxy.pac.quenvar-";
  std::set<std::string> temporary;
  std::istringstream names(Bytes("listing").value_or(""));
  for (std::string name; std::getline(names, name);) {
    if (name == "." || name == ".." || name == "proxy.pac" || name == ".proxy.pac-lock") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind(stem, 0), 0u);
    EXPECT_EQ(name.size(), stem.size() + 10);
    EXPECT_EQ(name.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", stem.size()),
              std::string::npos);
    temporary.insert(name);
  }
  EXPECT_EQ(temporary.size(), std::size_t{kRuns});
}

// What may be under the name of the Windows program's lock file,
// ".proxy.pac.quenvar-lock". On Windows, what is not the program's (a
// folder, a file with another name, another user's file) is refused and
// left as it is, and a file of the user's own of one name, as a machine
// that stopped during a run leaves it, is taken over and goes with the
// run. On Linux, which makes no lock file, the run publishes past each of
// them and leaves them as they are.
TEST_F(Publish, WindowsLockNameIsTakenOnlyFromTheProgramsOwnLeftFile) {
  Write("list.txt", kList);
  MakeFolder("elsewhere");
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> make;
    bool own;
    bool needs_root;      // to give it another owner
    std::string refusal;  // a part of the Windows program's message
  };
  const std::vector<Case> cases = {
      {"a folder", [this](const std::string& lock) { MakeFolder(lock); }, false, false,
       "is no lock file of this program's, and is left as it is"},
      {"a file with another name",
       [this](const std::string& lock) {
         Write(lock, "");
         fs::create_hard_link(File(lock),
                              File("elsewhere/" + fs::path(lock).parent_path().string()));
       },
       false, false, "is no lock file of this program's, and is left as it is"},
      {"another user's file",
       [this](const std::string& lock) {
         Write(lock, "");
         Chown(lock, 65534, 65534);
       },
       false, true, "is no lock file of this program's, and is left as it is"},
      {"a file of the user's own, left", [this](const std::string& lock) { Write(lock, ""); }, true,
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    const std::string folder = NewCaseFolder();
    const std::string pac = folder + "/proxy.pac";
    const std::string lock = folder + "/.proxy.pac.quenvar-lock";
    Write(pac, kOldPac);
    c.make(lock);
    const FileInfo before = Info(lock);
    const ProgramResult result = RunPublish({"--no-check", "list.txt", pac});
    const bool refused = ProgramIsWindows() && !c.own;
    const bool removed = ProgramIsWindows() && c.own;
    if (refused) {
      ExpectFailed(result, c.refusal);
      EXPECT_EQ(Bytes(pac), kOldPac);
    } else {
      ExpectPublished(result);
      EXPECT_EQ(Bytes(pac), Direct("list.txt"));
    }
    const FileInfo after = Info(lock);
    EXPECT_EQ(after.exists, !removed);
    if (!removed) {
      EXPECT_EQ(after.inode, before.inode);
      EXPECT_EQ(after.owner, before.owner);
    }
    EXPECT_EQ(SnapshotFolder(File(folder)).size(), removed ? 1u : 2u);
  }
}

// A temporary file of the run's own pattern, the stem with its mark and ten
// letters or digits, that has not changed for an hour is what a killed run
// left: the next run removes it, and keeps one that is newer, and every
// other name beside PAC however old: a backup by hand has no mark.
TEST_F(Publish, RemovesTemporaryFilesOfItsPatternOnceAnHourOld) {
  Write("list.txt", kList);
  MakeFolder("www");
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".proxy.pac.quenvar-Left123456", true, true},
      {".proxy.pac.quenvar-Newer12345", false, false},
      {".proxy.pac.quenvar-Longer12345", true, false},
      {".proxy.pac.quenvar-Short1234", true, false},
      {".proxy.pac.1767225600", true, false},
      {".proxy.pac.backup2024", true, false},
      {".proxy.pac.quenvar.Left123456", true, false},
      {".proxy.pac-lock", true, false},
  };
  const timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  for (const Case& c : cases) {
    Write("www/" + c.name, "");
    if (c.old) {
      ASSERT_EQ(utimensat(AT_FDCWD, File("www/" + c.name).c_str(), two_hours_ago, 0), 0);
    }
  }
  std::vector<std::string> arguments = {"list.txt", "www/proxy.pac"};
  if (ProgramIsWindows()) arguments.insert(arguments.begin(), "--no-check");
  ExpectPublishes(arguments);
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  for (const Case& c : cases) {
    EXPECT_EQ(Exists("www/" + c.name), !c.removed) << c.name;
  }
  EXPECT_EQ(SnapshotFolder(File("www")).size(), cases.size());
}

}  // namespace
}  // namespace publish_test
