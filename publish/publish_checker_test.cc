// Which pactester quenvar-publish runs from PATH: one that only root or the
// running user could have put there and could change, and no other, which
// it passes over with a note.

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "publish/publish_fixture.h"
#include "testsupport/strace_command.h"

namespace publish_test {
namespace {

class PublishChecker : public Publish {
 protected:
  // A stand-in pactester at `name` that marks that it ran, in the file
  // `mark`, and takes the document.
  void InstallMarkingStandIn(const std::string& name, const std::string& mark) {
    InstallFake(name, ": > '" + File(mark) + "'\n" + AnsweringEveryUrl("DIRECT"));
  }
};

std::string UserName(uid_t user) {
  const struct passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

// Each PATH holds a stand-in that marks when it runs. It runs only from a
// folder that only root or the running user can change, all the way up,
// and when the file is theirs and no one else may write it; else it is
// passed over with a line that names it and why, and the search goes on:
// to the machine's pactester when PATH names it next, else to the note that
// none was found.
TEST_F(PublishChecker, RunsOnlyAPactesterThatNoOtherUserCanChange) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX folders and owners";
  const bool root = geteuid() == 0;
  const std::string nobody = UserName(65534);
  const std::string unchecked =
      "pactester not found (Debian package libpacparser1) but the one passed over: CASE/proxy.pac "
      "is published unchecked";
  struct Case {
    const char* name;
    bool needs_root;
    // Makes the case's folders in CASE and gives the PATH, with CASE for the
    // case's folder, CHECKER for the folder of the machine's pactester.
    std::function<std::string(const std::string& folder)> make;
    bool runs;                       // the stand-in runs
    std::vector<std::string> lines;  // the run's lines on standard error, in order
    bool unprivileged = false;
  };
  const std::string stand_in = "/pactester";
  const std::vector<Case> cases = {
      {"a folder of root's",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         return File(folder + "/bin");
       },
       true,
       {}},
      {"a sticky folder that everyone may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/shared/pactester", folder + "/ran");
         Chmod(folder + "/shared", 01777);
         return File(folder + "/shared");
       },
       true,
       {}},
      {"empty entries around a folder of root's",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         return "::" + File(folder + "/bin") + "::";
       },
       true,
       {}},
      {"the current folder as .",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn("pactester", folder + "/ran");
         return std::string(".");
       },
       false,
       {"passed over ./pactester: PATH names its folder \".\", which is not absolute", unchecked}},
      {"the current folder as an empty entry, then the machine's",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn("pactester", folder + "/ran");
         return ":" + File("checker");
       },
       false,
       {"passed over ./pactester: PATH names its folder \"\", which is not absolute"}},
      {"a relative folder",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         return folder + "/bin:" + File("checker");
       },
       false,
       {"passed over CASE/bin/pactester: PATH names its folder \"CASE/bin\", which is not "
        "absolute"}},
      {"a folder that others may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/open/pactester", folder + "/ran");
         Chmod(folder + "/open", 0777);
         return File(folder + "/open") + ":" + File("checker");
       },
       false,
       {"passed over ABS/open/pactester: ABS/open can be written by others than its owner root "
        "(mode 0777)"}},
      {"a folder that its group may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/open/pactester", folder + "/ran");
         Chmod(folder + "/open", 0775);
         return File(folder + "/open");
       },
       false,
       {"passed over ABS/open/pactester: ABS/open can be written by others than its owner root "
        "(mode 0775)",
        unchecked}},
      {"a folder above that others may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/open/bin/pactester", folder + "/ran");
         Chmod(folder + "/open", 0777);
         return File(folder + "/open/bin") + ":" + File("checker");
       },
       false,
       {"passed over ABS/open/bin/pactester: ABS/open can be written by others than its owner "
        "root (mode 0777)"}},
      {"a file that others may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         Chmod(folder + "/bin/pactester", 0757);
         return File(folder + "/bin") + ":" + File("checker");
       },
       false,
       {"passed over ABS/bin/pactester: ABS/bin/pactester can be written by others than its "
        "owner root (mode 0757)"}},
      {"a file that its group may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         Chmod(folder + "/bin/pactester", 0775);
         return File(folder + "/bin") + ":" + File("checker");
       },
       false,
       {"passed over ABS/bin/pactester: ABS/bin/pactester can be written by others than its "
        "owner root (mode 0775)"}},
      {"a link to a file in a folder that others may write",
       false,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/open/pactester", folder + "/ran");
         Chmod(folder + "/open", 0777);
         MakeFolder(folder + "/bin");
         fs::create_symlink("../open/pactester", File(folder + "/bin/pactester"));
         return File(folder + "/bin") + ":" + File("checker");
       },
       false,
       {"passed over ABS/bin/pactester: ABS/open can be written by others than its owner root "
        "(mode 0777)"}},
      {"another user's folder",
       true,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/theirs/pactester", folder + "/ran");
         Chown(folder + "/theirs", 65534, 65534);
         return File(folder + "/theirs") + ":" + File("checker");
       },
       false,
       {"passed over ABS/theirs/pactester: ABS/theirs belongs to " + nobody +
        ", not to root or to the user who publishes"}},
      {"another user's file in a folder of root's",
       true,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         Chown(folder + "/bin/pactester", 65534, 65534);
         return File(folder + "/bin") + ":" + File("checker");
       },
       false,
       {"passed over ABS/bin/pactester: ABS/bin/pactester belongs to " + nobody +
        ", not to root or to the user who publishes"}},
      {"the running user's own folder and file",
       true,
       [&](const std::string& folder) {
         InstallMarkingStandIn(folder + "/bin/pactester", folder + "/ran");
         Chown(folder + "/bin/pactester", 65534, 65534);
         Chown(folder + "/bin", 65534, 65534);
         Chown(folder, 65534, 65534);
         return File(folder + "/bin");
       },
       true,
       {},
       true},
  };
  const auto filled = [&](std::string line, const std::string& folder) {
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"ABS", File(folder)}, {"CASE", folder}}) {
      for (std::size_t at; (at = line.find(word)) != std::string::npos;) {
        line.replace(at, word.size(), value);
      }
    }
    return line;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    fs::remove(File("pactester"));
    const std::string folder = NewCaseFolder();
    Write(folder + "/list.txt", kList);
    Launch launch;
    launch.path = c.make(folder);
    launch.unprivileged = c.unprivileged;
    const ProgramResult result = RunPublish({folder + "/list.txt", folder + "/proxy.pac"}, launch);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::string expected;
    for (const std::string& line : c.lines) expected += kPrefix + filled(line, folder) + "\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(Exists(folder + "/ran"), c.runs);
    EXPECT_EQ(Bytes(folder + "/proxy.pac"), Direct(folder + "/list.txt"));
  }
}

// The file checked is the file run: a file that would not pass, put in the
// checked one's place while strace holds the checker's process back just
// before it runs (its prctl, made only there), is not what runs.
TEST_F(PublishChecker, RunsTheFileItCheckedThoughItsNameIsTakenMeanwhile) {
  if (ProgramIsWindows()) GTEST_SKIP() << "strace traces Linux programs";
  Write("list.txt", kList);
  InstallMarkingStandIn("bin/pactester", "checked");
  InstallMarkingStandIn("bin/other", "swapped");
  Chmod("bin/other", 0777);
  Launch launch;
  launch.path = File("bin");
  const std::vector<std::string> words =
      testsupport::UnderStrace(File("trace"), {"trace=prctl", "inject=prctl:delay_enter=1000000"},
                               PublishCommand({"list.txt", "proxy.pac"}, launch));
  bool swapped = false;
  const auto swap_when_held = [&](pid_t child) -> pid_t {
    if (!Contains(Bytes("trace").value_or(""), "prctl(")) return 0;
    swapped = rename(File("bin/other").c_str(), File("bin/pactester").c_str()) == 0;
    return child;
  };
  // Signal 0 sends nothing: it only tells that the child is there.
  const SignalledRun run = RunAndSignal(words, swap_when_held, 0);
  EXPECT_TRUE(swapped) << Bytes("trace").value_or("");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(Exists("checked"));
  EXPECT_FALSE(Exists("swapped"));
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));
}

}  // namespace
}  // namespace publish_test
