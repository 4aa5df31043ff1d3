// quenvar-publish, run through sh with the built program: what it publishes,
// the mode, group and owner it gives the new file, that every failure leaves
// the PAC file and its folder as they were, where it finds the program, and
// that a reader fetching the PAC file from nginx while it publishes again
// and again always gets one whole document.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/http_get.h"
#include "testsupport/nginx_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kOk;
using testsupport::ProgramResult;
using testsupport::SnapshotFolder;

constexpr char kUsage[] = "Usage: quenvar-publish LIST PAC [COMMON]\n";
constexpr char kOldPac[] = "the PAC file clients load now\r\n";
constexpr char kCommon[] = "\nif (isPlainHostName(host)) return \"DIRECT\";\n";
// The missing ")" is a syntax error, which every PAC engine rejects.
constexpr char kBrokenCommon[] = "\nif (isPlainHostName(host) return \"DIRECT\";\n";
// What the script notes when it publishes unchecked.
constexpr char kUnchecked[] = "pactester not found";

// The commands the script runs, besides pactester and the program.
const char* const kCommands[] = {"ls", "mktemp", "chmod", "chgrp",  "chown",
                                 "mv", "rm",     "id",    "timeout"};

// `name` as the test's PATH finds it, or the empty text.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string Program() {
  const char* program = std::getenv("QUENVAR_EXE");
  return program == nullptr ? "" : program;
}

// How a run of the script is set up.
struct Launch {
  // The value of QUENVAR; when empty, QUENVAR is unset.
  std::string quenvar = Program();
  // Put the folder with pactester on PATH.
  bool pactester = true;
  // A folder put on PATH after the commands.
  std::string path_folder;
  // The script to run, relative to the scratch folder.
  std::string script = "bin/quenvar-publish";
  std::string umask = "022";
  // Runs as user 65534 when the tests run as root.
  bool unprivileged = false;
  // The value of QUENVAR_PUBLISH_CHECK_SECONDS; when empty, it is unset.
  std::string check_seconds;
};

struct FileInfo {
  bool regular = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

class Publish : public testsupport::CliTest {
 protected:
  void SetUp() override {
    ASSERT_NE(Program(), "") << "QUENVAR_EXE names the program under test";
    // User 65534 enters the scratch folder and runs what is in it.
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    InstallScript("bin/quenvar-publish");
    // A PATH of only what the script is said to need, so that a command it
    // runs without saying fails the tests, and so that no Quenvar or
    // pactester installed on the machine is found by chance.
    MakeFolder("commands");
    for (const char* command : kCommands) {
      const std::string found = OnPath(command);
      ASSERT_NE(found, "") << command << " is not on PATH";
      fs::create_symlink(found, File(std::string("commands/") + command));
    }
    MakeFolder("pactester");
    const std::string pactester = OnPath("pactester");
    if (!pactester.empty()) fs::create_symlink(pactester, File("pactester/pactester"));
  }

  // Lets the scratch folder be removed when the tests do not run as root.
  void TearDown() override {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder_.path(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
  }

  // Mode 0755 for `name`.
  void MakeExecutable(const std::string& name) {
    fs::permissions(File(name), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }

  // A copy of the script at `name`, in a folder made when missing.
  void InstallScript(const std::string& name) {
    MakeFolder(fs::path(name).parent_path().string());
    fs::copy_file(QUENVAR_PUBLISH_SCRIPT, File(name));
    MakeExecutable(name);
  }

  // A stand-in program at `name`: a shell script with these commands.
  void InstallFake(const std::string& name, const std::string& commands) {
    MakeFolder(fs::path(name).parent_path().string());
    Write(name, "#!/bin/sh\n" + commands + "\n");
    MakeExecutable(name);
  }

  // Runs the script through sh with these arguments, in the scratch folder.
  ProgramResult RunScript(const std::vector<std::string>& arguments, const Launch& launch = {}) {
    std::string path = File("commands");
    if (launch.pactester) {
      EXPECT_TRUE(Exists("pactester/pactester"))
          << "pactester is not on PATH: install the Debian package libpacparser1";
      path += ":" + File("pactester");
    }
    if (!launch.path_folder.empty()) path += ":" + File(launch.path_folder);
    std::vector<std::string> words = {
        "env", "-u", "QUENVAR", "-u", "QUENVAR_PUBLISH_CHECK_SECONDS", "PATH=" + path};
    if (!launch.quenvar.empty()) words.push_back("QUENVAR=" + launch.quenvar);
    if (!launch.check_seconds.empty()) {
      words.push_back("QUENVAR_PUBLISH_CHECK_SECONDS=" + launch.check_seconds);
    }
    const std::vector<std::string> shell = {
        "/bin/sh", "-c", "umask " + launch.umask + " && exec /bin/sh \"$0\" \"$@\"",
        File(launch.script)};
    words.insert(words.end(), shell.begin(), shell.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    if (launch.unprivileged) words = testsupport::AsUnprivilegedUser(words);
    return testsupport::RunProgram(words, folder_.path().string());
  }

  // What the program itself writes for these words, through a PAC file of
  // its own.
  std::string Direct(const std::string& list, const std::string& common = "") {
    const std::string direct = File("direct.pac");
    std::vector<std::string> names = {list, direct};
    if (!common.empty()) names.push_back(common);
    EXPECT_EQ(Run(names), kOk);
    std::string bytes = testsupport::ReadBytes(direct).value_or("(none)");
    fs::remove(direct);
    return bytes;
  }

  FileInfo Info(const std::string& name) const {
    FileInfo info;
    struct stat status;
    if (lstat(File(name).c_str(), &status) != 0) return info;
    info.regular = S_ISREG(status.st_mode);
    info.mode = status.st_mode & 07777;
    info.owner = status.st_uid;
    info.group = status.st_gid;
    return info;
  }

  void Chmod(const std::string& name, mode_t mode) {
    ASSERT_EQ(chmod(File(name).c_str(), mode), 0) << name;
  }
  void Chown(const std::string& name, uid_t owner, gid_t group) {
    ASSERT_EQ(lchown(File(name).c_str(), owner, group), 0) << name;
  }
};

// A successful run prints nothing (a note at most) and exits with 0.
void ExpectPublished(const ProgramResult& result, const std::string& note = "") {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  if (note.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(note), std::string::npos) << result.err;
  }
}

// A failed run exits with 1 and says why on standard error.
void ExpectFailed(const ProgramResult& result, const std::string& message) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
}

TEST_F(Publish, PublishesWhatTheProgramWritesAndReplacesItLater) {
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
    std::string common;  // named to the program; common.txt beside the list else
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPublished(RunScript(c.arguments));
    const std::optional<std::string> published = Bytes("www/proxy.pac");
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(*published, Direct(c.list, c.common));
    EXPECT_NE(published->find("DIRECT"), std::string::npos) << "no common text";
    // Nothing is left beside it.
    EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
  }
}

TEST_F(Publish, GivesTheNewFileTheModeOfTheOneItReplaces) {
  Write("list.txt", "192.0.2.10:3128\n");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("case ") + c.name;
    MakeFolder(folder);
    const std::string pac = folder + "/proxy.pac";
    if (c.before >= 0) {
      Write(pac, kOldPac);
      Chmod(pac, static_cast<mode_t>(c.before));
    }
    Launch launch;
    launch.umask = c.umask;
    ExpectPublished(RunScript({"list.txt", pac}, launch));
    const FileInfo info = Info(pac);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.mode, c.after) << std::oct << info.mode;
    EXPECT_EQ(Bytes(pac), Direct("list.txt"));
  }
}

// A link at the PAC name is replaced by the new file, with the mode of the
// file it led to, which stays as it was.
TEST_F(Publish, ReplacesALinkNotTheFileItLeadsTo) {
  Write("list.txt", "192.0.2.10:3128\n");
  MakeFolder("www");
  MakeFolder("elsewhere");
  Write("elsewhere/target.pac", kOldPac);
  Chmod("elsewhere/target.pac", 0640);
  fs::create_symlink(File("elsewhere/target.pac"), File("www/proxy.pac"));
  ExpectPublished(RunScript({"list.txt", "www/proxy.pac"}));
  const FileInfo info = Info("www/proxy.pac");
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.mode, 0640u) << std::oct << info.mode;
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_EQ(Bytes("elsewhere/target.pac"), kOldPac);
}

// A web server that reads the file through its group, or as its owner, can
// read the new one too.
TEST_F(Publish, GivesTheNewFileTheGroupAndOwnerOfTheOneItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  Write("list.txt", "192.0.2.10:3128\n");
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  Chown("www/proxy.pac", 65534, 65534);
  Chmod("www/proxy.pac", 0640);
  ExpectPublished(RunScript({"list.txt", "www/proxy.pac"}));
  const FileInfo info = Info("www/proxy.pac");
  EXPECT_EQ(info.owner, 65534u);
  EXPECT_EQ(info.group, 65534u);
  EXPECT_EQ(info.mode, 0640u) << std::oct << info.mode;
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
}

TEST_F(Publish, EveryFailureLeavesThePacFileAndItsFolderAsTheyWere) {
  InstallFake("fakes/other-output",
              "printf 'function FindProxyForURL(url, host) { return \"DIRECT\"; }' > \"$2\"\n"
              "printf 'warning\\n\\nOK\\n'");
  InstallFake("fakes/exit-status",
              "printf 'function FindProxyForURL(url, host) { return \"DIRECT\"; }' > \"$2\"\n"
              "printf '\\nOK\\n'\nexit 3");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // in the case's folder
    std::string message;                 // a part of what standard error says
    std::function<void(const std::string& folder, Launch& launch)> prepare;
  };
  const auto nothing = [](const std::string&, Launch&) {};
  const std::vector<Case> cases = {
      {"a missing list",
       {"in/missing.txt", "www/proxy.pac"},
       "Can't open file CASE/in/missing.txt for reading.\n",
       nothing},
      {"a missing common file",
       {"in/list.txt", "www/proxy.pac", "in/missing.txt"},
       "Can't open file CASE/in/missing.txt for reading.\n",
       nothing},
      {"a folder the user cannot write",
       {"in/list.txt", "www/proxy.pac"},
       "cannot make a temporary file in ./CASE/www",
       [this](const std::string& folder, Launch& launch) {
         Chmod(folder + "/www", 0555);
         launch.unprivileged = true;
       }},
      {"a syntax error in the common file, found by pactester",
       {"in/list.txt", "www/proxy.pac", "in/broken.txt"},
       "SyntaxError",
       nothing},
      {"a common script that never returns, stopped by the check's bound",
       {"in/list.txt", "www/proxy.pac", "in/endless.txt"},
       "pactester gave no answer from the new PAC file within 1 s",
       [](const std::string&, Launch& launch) { launch.check_seconds = "1"; }},
      {"a check bound that is no number of seconds",
       {"in/list.txt", "www/proxy.pac"},
       "QUENVAR_PUBLISH_CHECK_SECONDS is not a number of seconds above 0: 1s",
       [](const std::string&, Launch& launch) { launch.check_seconds = "1s"; }},
      {"an output that only ends in OK",
       {"in/list.txt", "www/proxy.pac"},
       "warning\n\nOK\n",
       [this](const std::string&, Launch& launch) { launch.quenvar = File("fakes/other-output"); }},
      {"OK with an exit status other than 0",
       {"in/list.txt", "www/proxy.pac"},
       "ended with status 3",
       [this](const std::string&, Launch& launch) { launch.quenvar = File("fakes/exit-status"); }},
      {"QUENVAR naming no program",
       {"in/list.txt", "www/proxy.pac"},
       "ended with status 127",
       [this](const std::string&, Launch& launch) { launch.quenvar = File("fakes/missing"); }},
      {"the PAC file is the list",
       {"www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       [this](const std::string& folder, Launch&) {
         Write(folder + "/www/proxy.pac", "192.0.2.10:3128\n");
       }},
      {"the PAC file is the common.txt beside the list",
       {"www/list.txt", "www/common.txt"},
       "is an input of the run",
       [this](const std::string& folder, Launch&) {
         Write(folder + "/www/list.txt", "192.0.2.10:3128\n");
         Write(folder + "/www/common.txt", kCommon);
       }},
      {"the PAC file is a folder",
       {"in/list.txt", "www/proxy.pac"},
       "www/proxy.pac is a folder",
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_directory(folder + "/www/proxy.pac");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("case ") + c.name;
    MakeFolder(folder + "/in");
    MakeFolder(folder + "/www");
    Write(folder + "/in/list.txt", "192.0.2.10:3128\n");
    Write(folder + "/in/broken.txt", kBrokenCommon);
    Write(folder + "/in/endless.txt", "\n for (;;) {}\n");
    Write(folder + "/www/proxy.pac", kOldPac);
    Chmod(folder + "/www/proxy.pac", 0640);
    Launch launch;
    c.prepare(File(folder), launch);
    const FileInfo before = Info(folder + "/www/proxy.pac");
    const auto snapshot = SnapshotFolder(File(folder));
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(folder + "/" + argument);
    std::string message = c.message;
    if (message.find("CASE") != std::string::npos) message.replace(message.find("CASE"), 4, folder);
    ExpectFailed(RunScript(arguments, launch), message);
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    const FileInfo after = Info(folder + "/www/proxy.pac");
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.regular, before.regular);
  }
}

// Cases that need a user other than the owner of the files: the tests run
// as root, and the script as user 65534.
TEST_F(Publish, FailuresWhereTheUserMayNotReplaceOrGiveTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's files";
  Write("list.txt", "192.0.2.10:3128\n");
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
    const std::string folder = std::string("case ") + c.name;
    MakeFolder(folder);
    const std::string pac = folder + "/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, c.pac_owner, c.pac_group);
    Chmod(pac, 0644);
    Chown(folder, c.folder_owner, c.folder_owner);
    Chmod(folder, c.folder_mode);
    const auto snapshot = SnapshotFolder(File(folder));
    Launch launch;
    launch.unprivileged = true;
    ExpectFailed(RunScript({"list.txt", pac}, launch), c.message);
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    const FileInfo after = Info(pac);
    EXPECT_EQ(after.owner, c.pac_owner);
    EXPECT_EQ(after.group, c.pac_group);
  }
}

TEST_F(Publish, WrongNumberOfArgumentsPrintsTheUsageAndExitsWith2) {
  Write("list.txt", "192.0.2.10:3128\n");
  const auto snapshot = SnapshotFolder(folder_.path());
  const std::vector<std::vector<std::string>> cases = {
      {}, {"list.txt"}, {"list.txt", "proxy.pac", "common.txt", "more"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
    const ProgramResult result = RunScript(arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, sizeof kUsage - 1), kUsage) << result.err;
    EXPECT_EQ(SnapshotFolder(folder_.path()), snapshot);
  }
}

// Without pactester nothing checks the script text: the file is published
// as the program wrote it, broken or not, with a note.
TEST_F(Publish, WithoutPactesterPublishesUncheckedAndSaysSo) {
  Write("list.txt", "192.0.2.10:3128\n");
  Write("broken.txt", kBrokenCommon);
  Launch launch;
  launch.pactester = false;
  ExpectPublished(RunScript({"list.txt", "proxy.pac", "broken.txt"}, launch), kUnchecked);
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt", "broken.txt"));
}

// QUENVAR first, then the Quenvar beside the script, then the one on PATH.
// A stand-in that fails shows which one ran.
TEST_F(Publish, FindsTheProgramByQuenvarThenBesideItselfThenOnPath) {
  Write("list.txt", "192.0.2.10:3128\n");
  const std::string fake = "printf 'the stand-in ran\\n'";
  // Folders holding the script, with the program or the stand-in beside it
  // or nothing; and folders for PATH.
  InstallScript("alone/quenvar-publish");
  InstallScript("real-beside/quenvar-publish");
  fs::copy_file(Program(), File("real-beside/Quenvar"));
  MakeExecutable("real-beside/Quenvar");
  InstallScript("fake-beside/quenvar-publish");
  InstallFake("fake-beside/Quenvar", fake);
  InstallFake("fake-on-path/Quenvar", fake);
  MakeFolder("real-on-path");
  fs::create_symlink(Program(), File("real-on-path/Quenvar"));
  struct Case {
    const char* name;
    std::string quenvar;  // QUENVAR's value, empty for unset
    std::string script_folder;
    std::string path_folder;
    int exit_status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"beside the script", "", "real-beside", "", 0, ""},
      {"on PATH", "", "alone", "real-on-path", 0, ""},
      {"beside before PATH", "", "real-beside", "fake-on-path", 0, ""},
      {"QUENVAR before beside and PATH", Program(), "fake-beside", "fake-on-path", 0, ""},
      {"QUENVAR naming the stand-in", File("fake-on-path/Quenvar"), "real-beside", "real-on-path",
       1, "the stand-in ran\n"},
      {"nowhere", "", "alone", "", 1, "Quenvar not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("proxy.pac"));
    Launch launch;
    launch.quenvar = c.quenvar;
    launch.script = c.script_folder + "/quenvar-publish";
    launch.path_folder = c.path_folder;
    const ProgramResult result = RunScript({"list.txt", "proxy.pac"}, launch);
    if (c.exit_status == 0) {
      ExpectPublished(result);
      EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));
    } else {
      ExpectFailed(result, c.message);
      EXPECT_FALSE(Exists("proxy.pac"));
    }
  }
}

// nginx serves the PAC file while it is published again and again, from
// two lists of very different sizes: every fetch gets one of the two whole
// documents, never a part, a mix or a missing file.
TEST_F(Publish, ReaderOfTheServedFileGetsOneWholeDocumentOrTheOther) {
  constexpr int kPublishes = 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  MakeFolder("www");
  // About a hundred bytes, and more than the program's 1 MiB block.
  Write("small.txt", testsupport::MakeProxyList(1, 2).text);
  Write("large.txt", testsupport::MakeProxyList(1, 50000).text);
  const std::string small = Direct("small.txt");
  const std::string large = Direct("large.txt");
  ASSERT_GT(large.size(), 1u << 20);
  ExpectPublished(RunScript({"small.txt", "www/proxy.pac"}));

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
  for (int i = 0; i < kPublishes && std::chrono::steady_clock::now() < deadline; ++i) {
    const ProgramResult result =
        RunScript({i % 2 == 0 ? "large.txt" : "small.txt", "www/proxy.pac"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    if (result.exit_status == 0) ++published;
    // Two more fetches: the second one started after this rename.
    const int seen = fetches;
    while (fetches < seen + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(published, kPublishes) << "the time bound ran out";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " bad fetches, the first: " << wrong.front();
  EXPECT_GE(small_seen, kPublishes / 2);
  EXPECT_GE(large_seen, kPublishes / 2);
  EXPECT_EQ(small_seen + large_seen, fetches.load());
}

}  // namespace
