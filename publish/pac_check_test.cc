#include "publish/pac_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "publish_os/checker.h"
#include "publish_os/new_file.h"
#include "publish_os/walk.h"
#include "testsupport/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchFolder;

#ifdef _WIN32
constexpr char kProgramFile[] = "pactester.exe";
#else
constexpr char kProgramFile[] = "pactester";
#endif

// Sets PATH for one test, or unsets it, and puts back what it was.
class PathForTest {
 public:
  PathForTest() {
    const char* before = std::getenv("PATH");
    if (before != nullptr) before_ = before;
  }
  ~PathForTest() { Set(before_); }
  PathForTest(const PathForTest&) = delete;
  PathForTest& operator=(const PathForTest&) = delete;

  static void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value unsets it.
    ASSERT_EQ(_putenv_s("PATH", value.value_or("").c_str()), 0);
#else
    ASSERT_EQ(value ? setenv("PATH", value->c_str(), 1) : unsetenv("PATH"), 0);
#endif
  }

 private:
  std::optional<std::string> before_;
};

// A file that ProgramIn takes for a program: on POSIX a regular file that
// may be run; on Windows a file of the name with ".exe".
void MakeProgram(const std::string& folder) {
  fs::create_directories(folder);
  const std::string program = (fs::path(folder) / kProgramFile).string();
  testsupport::WriteBytes(program, "#!/bin/sh\necho DIRECT\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The full name FindPactester gives for the pactester in `folder`.
std::string PactesterIn(const std::string& folder) {
#ifdef _WIN32
  return folder + "\\" + kProgramFile;
#else
  return folder + "/" + kProgramFile;
#endif
}

// PATH's folders in order, the first that holds pactester winning; an
// empty entry, which would be the current folder, is passed over and the
// search goes on after it.
TEST(FindPactester, TakesTheFirstFolderOfPathThatHoldsIt) {
  const ScratchFolder scratch;
  const std::string first = scratch.File("first");
  const std::string second = scratch.File("second");
  const std::string without = scratch.File("without");
  MakeProgram(first);
  MakeProgram(second);
  fs::create_directories(without);
  const std::string sep(1, publish_os::PathListSeparator());
  struct Case {
    const char* shape;
    std::optional<std::string> path;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"one folder", first, PactesterIn(first)},
      {"a folder without it first", without + sep + second, PactesterIn(second)},
      {"a missing folder first", scratch.File("missing") + sep + second, PactesterIn(second)},
      {"two folders with it", second + sep + first, PactesterIn(second)},
      {"an empty entry first", sep + second, PactesterIn(second)},
      {"empty entries between", without + sep + sep + sep + second + sep, PactesterIn(second)},
      {"no folder holds it", without + sep + scratch.File("missing"), std::nullopt},
      {"only empty entries", sep + sep, std::nullopt},
      {"PATH empty", "", std::nullopt},
      {"PATH unset", std::nullopt, std::nullopt},
  };
  const PathForTest path;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + ": " + c.path.value_or("(unset)"));
    PathForTest::Set(c.path);
    EXPECT_EQ(publish::FindPactester(), c.found);
  }
}

#ifndef _WIN32

// What FindPacFault makes of the answers of a stand-in pactester, a shell
// script with `commands`, for each checked address.
struct Checked {
  std::optional<publish::PacFault> fault;
  std::vector<publish::CheckedAnswer> answers;
};

Checked CheckWith(const std::string& commands) {
  const ScratchFolder scratch;
  const std::string checker = scratch.File("pactester");
  testsupport::WriteBytes(checker, "#!/bin/sh\n" + commands + "\n");
  EXPECT_EQ(chmod(checker.c_str(), 0755), 0);
  // The stand-in reads nothing; an empty new file will do as the PAC file.
  const publish_os::HeldFolder folder = publish_os::WalkToFolder(scratch.path().string() + "/");
  const publish_os::NewFile made(folder, ".proxy.pac.new", "proxy.pac", "proxy.pac");
  Checked checked;
  checked.fault = publish::FindPacFault(checker, made, 30, checked.answers);
  return checked;
}

// pactester ends its answer with a line end, a CR LF one on Windows: the
// answer is what comes before it, and one without a line end is whole.
TEST(FindPacFault, TakesTheAnswerWithoutItsLineEnd) {
  for (const char* printed : {"DIRECT\\n", "DIRECT\\r\\n", "DIRECT"}) {
    SCOPED_TRACE(printed);
    const Checked checked = CheckWith(std::string("printf '") + printed + "'");
    EXPECT_FALSE(checked.fault.has_value()) << checked.fault->message;
    ASSERT_EQ(checked.answers.size(), std::size(publish::kCheckedUrls));
    for (std::size_t i = 0; i < checked.answers.size(); ++i) {
      EXPECT_EQ(checked.answers[i].url, publish::kCheckedUrls[i]);
      EXPECT_EQ(checked.answers[i].answer, "DIRECT");
    }
  }
}

// An answer of several lines is refused, and shown on one line: each run
// of line ends as one space, none at either end.
TEST(FindPacFault, ShowsAnAnswerOfSeveralLinesOnOne) {
  const Checked checked = CheckWith("printf '\\r\\nPROXY a:1\\r\\n\\r\\nPROXY b:2\\n\\n'");
  ASSERT_TRUE(checked.fault.has_value());
  ASSERT_EQ(checked.answers.size(), 1u);
  EXPECT_EQ(checked.answers[0].answer, "PROXY a:1 PROXY b:2");
  EXPECT_EQ(checked.fault->checked.answer, "PROXY a:1 PROXY b:2");
  EXPECT_EQ(checked.fault->message,
            "the new PAC file answers \"PROXY a:1 PROXY b:2\" for http://example.com/, which is "
            "no list of proxies: no DIRECT, PROXY, SOCKS4 or SOCKS5 before it");
}

// What pactester says when it fails comes on one line too.
TEST(FindPacFault, ShowsWhatAFailingPactesterSaysOnOneLine) {
  const Checked checked = CheckWith("printf 'SyntaxError: x\\nat line 3\\n' >&2\nexit 1");
  ASSERT_TRUE(checked.fault.has_value());
  EXPECT_FALSE(checked.fault->refused.has_value());
  EXPECT_TRUE(checked.answers.empty());
  EXPECT_EQ(checked.fault->message.rfind("pactester found no answer in the new PAC file for "
                                         "http://example.com/: SyntaxError: x at line 3; ",
                                         0),
            0u)
      << checked.fault->message;
}

// What pactester prints when it cannot read the file it is handed (here
// as where a chroot without /proc leaves /dev/fd/3): the message says so,
// with its words, and gives no advice about the script, which it never read.
TEST(FindPacFault, SaysWhenPactesterCannotReadTheFile) {
  const Checked checked = CheckWith(
      "echo 'pacparser.c: pacparser_parse_pac: Could not read the pacfile: : /dev/fd/3: No such "
      "file or directory' >&2\necho 'pactester.c: Could not parse the pac file: /dev/fd/3' "
      ">&2\nexit 1");
  ASSERT_TRUE(checked.fault.has_value());
  EXPECT_FALSE(checked.fault->refused.has_value());
  EXPECT_TRUE(checked.answers.empty());
  EXPECT_EQ(checked.fault->message,
            "pactester could not read the new PAC file: pacparser.c: pacparser_parse_pac: Could "
            "not read the pacfile: : /dev/fd/3: No such file or directory pactester.c: Could not "
            "parse the pac file: /dev/fd/3");
}

#endif  // _WIN32

}  // namespace
