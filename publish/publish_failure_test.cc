// That every failure of quenvar-publish leaves the PAC file and its folder
// as they were, and says why in one line.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "publish/publish_fixture.h"

namespace publish_test {
namespace {

class PublishFailure : public Publish {};

TEST_F(PublishFailure, EveryFailureLeavesThePacFileAndItsFolderAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // in the case's folder
    std::string message;                 // a part of what standard error says
    bool posix_only;
    std::function<void(const std::string& folder, Launch& launch)> prepare;
  };
  const auto nothing = [](const std::string&, Launch&) {};
  const std::vector<Case> cases = {
      {"a missing list",
       {"in/missing.txt", "www/proxy.pac"},
       "quenvar-publish: Can't open file CASE/in/missing.txt for reading.; CASE/www/proxy.pac was "
       "left as it was\n",
       false,
       nothing},
      {"a missing common file",
       {"in/list.txt", "www/proxy.pac", "in/missing.txt"},
       "quenvar-publish: Can't open file CASE/in/missing.txt for reading.; CASE/www/proxy.pac was "
       "left as it was\n",
       false,
       nothing},
      {"a folder the user cannot write",
       {"in/list.txt", "www/proxy.pac"},
       "cannot make a temporary file in CASE/www: ",
       true,
       [this](const std::string& folder, Launch& launch) {
         // The user can read the PAC file, to compare, but not add one beside it.
         Chmod(folder + "/www/proxy.pac", 0644);
         Chmod(folder + "/www", 0555);
         launch.unprivileged = true;
       }},
      {"a syntax error in the common file, found by pactester",
       {"in/list.txt", "www/proxy.pac", "in/broken.txt"},
       "SyntaxError",
       true,
       nothing},
      {"a common script that never returns, stopped by the check's bound",
       {"in/list.txt", "www/proxy.pac", "in/endless.txt"},
       "pactester gave no answer from the new PAC file within 1 s",
       true,
       [](const std::string&, Launch& launch) { launch.check_seconds = "1"; }},
      {"a check bound that is no number of seconds",
       {"in/list.txt", "www/proxy.pac"},
       "QUENVAR_PUBLISH_CHECK_SECONDS is not a number of seconds above 0: 1s",
       false,
       [](const std::string&, Launch& launch) { launch.check_seconds = "1s"; }},
      // Ten digits, which would wrap around to 1 s in a 32-bit count.
      {"a check bound of ten digits",
       {"in/list.txt", "www/proxy.pac"},
       "QUENVAR_PUBLISH_CHECK_SECONDS is not a number of seconds above 0: 4294967297",
       false,
       [](const std::string&, Launch& launch) { launch.check_seconds = "4294967297"; }},
      {"a check bound of 0",
       {"in/list.txt", "www/proxy.pac"},
       "QUENVAR_PUBLISH_CHECK_SECONDS is not a number of seconds above 0: 0",
       false,
       [](const std::string&, Launch& launch) { launch.check_seconds = "0"; }},
      {"the PAC file is the list",
       {"www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       false,
       [this](const std::string& folder, Launch&) { Write(folder + "/www/proxy.pac", kList); }},
      {"the PAC file is the list by another spelling",
       {"www/../www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       false,
       [this](const std::string& folder, Launch&) { Write(folder + "/www/proxy.pac", kList); }},
      {"the PAC file is a link to the list",
       {"in/list.txt", "www/proxy.pac"},
       "is an input of the run",
       true,
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_symlink("../in/list.txt", folder + "/www/proxy.pac");
       }},
      {"the PAC file is the common.txt beside the list",
       {"www/list.txt", "www/common.txt"},
       "is an input of the run",
       false,
       [this](const std::string& folder, Launch&) {
         Write(folder + "/www/list.txt", kList);
         Write(folder + "/www/common.txt", kCommon);
       }},
      {"the PAC file is the common file named",
       {"in/list.txt", "www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       false,
       nothing},
      {"the PAC file is a folder",
       {"in/list.txt", "www/proxy.pac"},
       "www/proxy.pac is a folder",
       false,
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_directory(folder + "/www/proxy.pac");
       }},
      // A list of no entry would send every client DIRECT, whether or not a
      // pactester could have said so.
      {"an empty list",
       {"in/empty.txt", "www/proxy.pac"},
       "CASE/in/empty.txt has no proxy in it: a PAC file without one would send every client "
       "DIRECT; ",
       false,
       nothing},
      {"a list of blank lines, without pactester",
       {"in/blank.txt", "www/proxy.pac"},
       "CASE/in/blank.txt has no proxy in it",
       false,
       [](const std::string&, Launch& launch) { launch.path_folder = "no-checker"; }},
      {"an empty list, unchecked",
       {"--no-check", "in/empty.txt", "www/proxy.pac"},
       "CASE/in/empty.txt has no proxy in it",
       false,
       nothing},
      {"the PAC file is a link to a device",
       {"in/list.txt", "www/proxy.pac"},
       "is not a regular file",
       true,
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_symlink("/dev/null", folder + "/www/proxy.pac");
       }},
      {"a PAC name that ends in a separator",
       {"in/list.txt", "www/"},
       "quenvar-publish: not a file name: CASE/www/; CASE/www/ was left as it was\n",
       false,
       nothing},
      // /proc/self/mem is a regular file of the running user's whose first
      // read fails: the run ends with the reader's own message, as the
      // converter's does, then the ending of every refusal, in the list's
      // first look at its encoding, its reading unchecked, or the common
      // file's.
      {"a list whose read fails",
       {"/proc/self/mem", "www/proxy.pac"},
       "quenvar-publish: Can't read file /proc/self/mem.; CASE/www/proxy.pac was left as it "
       "was\n",
       true,
       nothing},
      {"a list whose read fails, unchecked",
       {"--no-check", "/proc/self/mem", "www/proxy.pac"},
       "quenvar-publish: Can't read file /proc/self/mem.; CASE/www/proxy.pac was left as it "
       "was\n",
       true,
       nothing},
      {"a common file whose read fails",
       {"in/list.txt", "www/proxy.pac", "/proc/self/mem"},
       "quenvar-publish: Can't read file /proc/self/mem.; CASE/www/proxy.pac was left as it "
       "was\n",
       true,
       nothing},
      // A write over the limit fails, with SIGXFSZ ignored, and so the run
      // fails, its temporary file removed.
      {"a file-size limit below the new file's size",
       {"in/list.txt", "www/proxy.pac", "in/long.txt"},
       "cannot write CASE/www/.proxy.pac.quenvar-",
       true,
       [](const std::string&, Launch& launch) { launch.shell_prefix = "ulimit -f 1 && "; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && ProgramIsWindows()) continue;
    const std::string folder = NewCaseFolder();
    MakeFolder(folder + "/in");
    MakeFolder(folder + "/www");
    Write(folder + "/in/list.txt", kList);
    Write(folder + "/in/broken.txt", kBrokenCommon);
    Write(folder + "/in/endless.txt", "\n for (;;) {}\n");
    Write(folder + "/in/empty.txt", "");
    Write(folder + "/in/blank.txt", "\n\r\n\n");
    // Over the 512 bytes that "ulimit -f 1" lets a file have.
    Write(folder + "/in/long.txt", "\n// " + std::string(1024, 'x') + "\n");
    Write(folder + "/www/proxy.pac", kOldPac);
    if (!ProgramIsWindows()) Chmod(folder + "/www/proxy.pac", 0640);
    Launch launch;
    c.prepare(File(folder), launch);
    const FileInfo before = Info(folder + "/www/proxy.pac");
    const auto snapshot = SnapshotFolder(File(folder));
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      const bool as_given = argument[0] == '/' || argument[0] == '-';
      arguments.push_back(as_given ? argument : folder + "/" + argument);
    }
    std::string message = c.message;
    for (std::size_t at; (at = message.find("CASE")) != std::string::npos;) {
      message.replace(at, 4, folder);
    }
    ExpectFailed(RunPublish(arguments, launch), message);
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    const FileInfo after = Info(folder + "/www/proxy.pac");
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.link, before.link);
  }
}

// Cases that need a user other than the owner of the files: the tests run
// as root, and the program as user 65534.
TEST_F(PublishFailure, FailuresWhereTheUserMayNotReplaceOrGiveTheGroup) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's files";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t pac_owner;
    gid_t pac_group;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The user may make files in a sticky folder, but not rename over
      // another user's: the group is the user's own, so the rename is reached.
      {"another user's file in a sticky folder", 01777, 0, 0, 65534, "cannot rename"},
      // The user's own file, but with a group the user is not in.
      {"a group the user is not in", 0755, 65534, 65534, 0, "cannot give"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    const std::string pac = folder + "/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, c.pac_owner, c.pac_group);
    Chmod(pac, 0644);
    Chown(folder, c.folder_owner, c.folder_owner);
    Chmod(folder, c.folder_mode);
    const auto snapshot = SnapshotFolder(File(folder));
    Launch launch;
    launch.unprivileged = true;
    ExpectFailed(RunPublish({"list.txt", pac}, launch), c.message);
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    const FileInfo after = Info(pac);
    EXPECT_EQ(after.owner, c.pac_owner);
    EXPECT_EQ(after.group, c.pac_group);
  }
}

// Messages name PAC's folder as it was typed, without the separator that
// ends it, and the current folder as ".": here, where a user other than
// root may make no file beside PAC.
TEST_F(Publish, MessagesNamePacsFolderAsTyped) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user who may not write there";
  Write("list.txt", kList);
  MakeFolder("www");
  struct Case {
    std::string pac;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"proxy.pac", "."},
      {"www/proxy.pac", "www"},
      {File("www/proxy.pac"), File("www")},
      {"/proxy.pac", "/"},
  };
  Launch launch;
  launch.unprivileged = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pac);
    const auto snapshot = SnapshotFolder(folder_.path());
    ExpectFailed(RunPublish({"list.txt", c.pac}, launch), "cannot make a temporary file in " +
                                                              c.folder + ": Permission denied; " +
                                                              c.pac + " was left as it was\n");
    EXPECT_EQ(SnapshotFolder(folder_.path()), snapshot);
  }
}

// A PAC file that the user may not read, or that is a named pipe, is
// refused at once and left as it is: the run neither replaces what it
// could not compare nor waits on the pipe.
TEST_F(PublishFailure, RefusesAPacThatCannotBeReadOrIsNoRegularFile) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX modes and pipes";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    std::string message;
    bool unprivileged;
    std::function<void(const std::string& pac)> make;
  };
  const std::vector<Case> cases = {
      {"a file the user may not read", "cannot read", true,
       [this](const std::string& pac) {
         Write(pac, kOldPac);
         Chmod(pac, 0);
       }},
      {"a named pipe", "is not a regular file", false,
       [](const std::string& pac) { ASSERT_EQ(mkfifo(pac.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && geteuid() != 0) continue;
    const std::string folder = NewCaseFolder();
    c.make(File(folder + "/proxy.pac"));
    // The user's own folder, where it may publish.
    if (c.unprivileged) Chown(folder, 65534, 65534);
    const auto snapshot = testsupport::DeepSnapshot(File(folder));
    Launch launch;
    launch.unprivileged = c.unprivileged;
    ExpectFailed(RunPublish({"--no-check", "list.txt", folder + "/proxy.pac"}, launch), c.message);
    EXPECT_EQ(testsupport::DeepSnapshot(File(folder)), snapshot);
  }
}

// A name with a line feed or another control character in it is shown
// escaped, so that the message stays one line.
TEST_F(PublishFailure, NamesInMessagesShowControlCharactersEscaped) {
  if (ProgramIsWindows()) GTEST_SKIP() << "Windows names hold no control characters";
  MakeFolder("www");
  ExpectFailed(RunPublish({"in/two\nlines\t.txt", "www/proxy.pac"}),
               "Can't open file in/two\\x0Alines\\x09.txt for reading.");
}

// What a terminal would obey in a name or a quoted line, the 8-bit CSI,
// the C1 controls in UTF-8 and the marks that turn the rest of a line
// around, is shown as codes too; a list line of a megabyte is quoted by its
// start and its length, so the message stays a line of a few hundred bytes.
TEST_F(PublishFailure, MessagesShowWhatATerminalWouldObeyAndCutLongQuotes) {
  if (ProgramIsWindows()) GTEST_SKIP() << "Windows names are in the ANSI code page";
  MakeFolder("www");
  ExpectFailed(RunPublish({"in/a\x9B"
                           "2J\xC2\x9B\xE2\x80\xAEtxt.list",
                           "www/proxy.pac"}),
               "Can't open file in/a\\x9B2J\\xC2\\x9B\\xE2\\x80\\xAEtxt.list for reading.");
  Write("long.txt", std::string(600000, 'a') + ":99999\n");
  const ProgramResult result = RunPublish({"long.txt", "www/proxy.pac"});
  ExpectFailed(result, "long.txt, line 1 (\"" + std::string(200, 'a') + "... (600006 bytes)\")");
  EXPECT_LT(result.err.size(), 1000u);
}

}  // namespace
}  // namespace publish_test
