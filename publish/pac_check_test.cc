#include "publish/pac_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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
#include <pwd.h>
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

// Makes `folder` the current folder for one test, and puts back the one
// before.
class CurrentFolderForTest {
 public:
  explicit CurrentFolderForTest(const std::string& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolderForTest() { fs::current_path(before_); }
  CurrentFolderForTest(const CurrentFolderForTest&) = delete;
  CurrentFolderForTest& operator=(const CurrentFolderForTest&) = delete;

 private:
  fs::path before_;
};

// A file that ProgramIn takes for a program: on POSIX a regular file of the
// running user's that it may run and that no one else may write; on Windows
// a file of the name with ".exe".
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

// What FindPactester found, as names.
struct Found {
  std::optional<std::string> program;
  std::vector<std::string> passed_over;
};

Found FindPactesterNames() {
  publish::PactesterSearch search = publish::FindPactester();
  Found found;
  if (search.program) found.program = search.program->name;
  found.passed_over = search.passed_over;
  return found;
}

// PATH's folders in order, the first that holds pactester winning. One in
// an empty entry, or a folder given by a relative name, which would be
// looked up from the current folder, is passed over with a note, and the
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
  const std::string here = PactesterIn(".");
  const std::string relative = "passed over " + here + ": PATH names its folder ";
  struct Case {
    const char* shape;
    std::optional<std::string> path;
    std::optional<std::string> found;
    std::vector<std::string> passed_over;
    bool in_first = false;  // run from the folder `first`, which holds one
  };
  const std::vector<Case> cases = {
      {"one folder", first, PactesterIn(first), {}},
      {"a folder without it first", without + sep + second, PactesterIn(second), {}},
      {"a missing folder first", scratch.File("missing") + sep + second, PactesterIn(second), {}},
      {"two folders with it", second + sep + first, PactesterIn(second), {}},
      {"an empty entry first", sep + second, PactesterIn(second), {}},
      {"empty entries between", without + sep + sep + sep + second + sep, PactesterIn(second), {}},
      {"no folder holds it", without + sep + scratch.File("missing"), std::nullopt, {}},
      {"only empty entries", sep + sep, std::nullopt, {}},
      {"PATH empty", "", std::nullopt, {}},
      {"PATH unset", std::nullopt, std::nullopt, {}},
      {"the current folder as .",
       "." + sep + second,
       PactesterIn(second),
       {relative + "\".\", which is not absolute"},
       true},
      {"the current folder as an empty entry, twice",
       sep + sep + second + sep,
       PactesterIn(second),
       {relative + "\"\", which is not absolute"},
       true},
      {"the current folder alone",
       ".",
       std::nullopt,
       {relative + "\".\", which is not absolute"},
       true},
      {"a relative folder",
       "first" + sep + second,
       PactesterIn(second),
       {"passed over " + PactesterIn("first") +
        ": PATH names its folder \"first\", which is not "
        "absolute"}},
  };
  const PathForTest path;
  const CurrentFolderForTest in_scratch(scratch.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + ": " + c.path.value_or("(unset)"));
    PathForTest::Set(c.path);
    const CurrentFolderForTest current(c.in_first ? first : scratch.path().string());
    const Found found = FindPactesterNames();
    EXPECT_EQ(found.program, c.found);
    EXPECT_EQ(found.passed_over, c.passed_over);
  }
}

#ifndef _WIN32

// A pactester is taken from a folder only when the folder and every folder
// above it pass the folder rule, and the file itself, reached through links
// under that rule, is root's or the running user's and no one else may
// write it; else it is passed over, with the risk named, and the search
// goes on to the next folder.
TEST(FindPactester, PassesOverOneThatOthersCouldChange) {
  const ScratchFolder scratch;
  const std::string good = scratch.File("good");
  MakeProgram(good);
  const bool root = geteuid() == 0;
  struct Case {
    const char* shape;
    bool needs_root;
    std::function<std::string(const std::string& folder)> make;  // gives the folder to search
    std::string passed_over;  // the note, with ABS for the case's folder; empty when taken
  };
  const auto chmod_ok = [](const std::string& name, mode_t mode) {
    ASSERT_EQ(chmod(name.c_str(), mode), 0) << name;
  };
  const auto chown_ok = [](const std::string& name, uid_t owner) {
    ASSERT_EQ(lchown(name.c_str(), owner, owner), 0) << name;
  };
  const std::vector<Case> cases = {
      {"a folder of one's own", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         return folder + "/bin";
       },
       ""},
      {"a sticky folder that everyone may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chmod_ok(folder + "/bin", 01777);
         return folder + "/bin";
       },
       ""},
      {"a folder that others may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chmod_ok(folder + "/bin", 0757);
         return folder + "/bin";
       },
       "ABS/bin can be written by others than its owner OWNER (mode 0757)"},
      {"a folder that its group may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chmod_ok(folder + "/bin", 0770);
         return folder + "/bin";
       },
       "ABS/bin can be written by others than its owner OWNER (mode 0770)"},
      {"a folder above that others may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/open/bin");
         chmod_ok(folder + "/open", 0777);
         return folder + "/open/bin";
       },
       "ABS/open can be written by others than its owner OWNER (mode 0777)"},
      {"a file that others may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chmod_ok(folder + "/bin/pactester", 0702);
         return folder + "/bin";
       },
       "ABS/bin/pactester can be written by others than its owner OWNER (mode 0702)"},
      {"a file that its group may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chmod_ok(folder + "/bin/pactester", 0770);
         return folder + "/bin";
       },
       "ABS/bin/pactester can be written by others than its owner OWNER (mode 0770)"},
      {"a link to a program in a folder that others may write", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/open");
         chmod_ok(folder + "/open", 0777);
         fs::create_directories(folder + "/bin");
         fs::create_symlink("../open/pactester", folder + "/bin/pactester");
         return folder + "/bin";
       },
       "ABS/open can be written by others than its owner OWNER (mode 0777)"},
      {"a link to a program of one's own", false,
       [&](const std::string& folder) {
         MakeProgram(folder + "/real");
         fs::create_directories(folder + "/bin");
         fs::create_symlink(folder + "/real/pactester", folder + "/bin/pactester");
         return folder + "/bin";
       },
       ""},
      {"another user's folder", true,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chown_ok(folder + "/bin", 65534);
         return folder + "/bin";
       },
       "ABS/bin belongs to NOBODY, not to root or to the user who publishes"},
      {"another user's file", true,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chown_ok(folder + "/bin/pactester", 65534);
         return folder + "/bin";
       },
       "ABS/bin/pactester belongs to NOBODY, not to root or to the user who publishes"},
      {"another user's file in a sticky folder", true,
       [&](const std::string& folder) {
         MakeProgram(folder + "/bin");
         chmod_ok(folder + "/bin", 01777);
         chown_ok(folder + "/bin/pactester", 65534);
         return folder + "/bin";
       },
       "ABS/bin/pactester belongs to NOBODY, not to root or to the user who publishes"},
  };
  const auto name_of = [](uid_t user) {
    const struct passwd* entry = getpwuid(user);
    return std::string(entry != nullptr ? entry->pw_name : std::to_string(user));
  };
  const PathForTest path;
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    if (c.needs_root && !root) continue;
    const std::string folder = scratch.File("case" + std::to_string(count++));
    fs::create_directories(folder);
    const std::string searched = c.make(folder);
    PathForTest::Set(searched + ":" + good);
    const Found found = FindPactesterNames();
    if (c.passed_over.empty()) {
      EXPECT_EQ(found.program, PactesterIn(searched));
      EXPECT_TRUE(found.passed_over.empty());
      continue;
    }
    std::string note = "passed over " + PactesterIn(searched) + ": " + c.passed_over;
    for (const auto& [word, value] : {std::pair<std::string, std::string>{"ABS", folder},
                                      {"OWNER", name_of(geteuid())},
                                      {"NOBODY", name_of(65534)}}) {
      const std::size_t at = note.find(word);
      if (at != std::string::npos) note.replace(at, word.size(), value);
    }
    EXPECT_EQ(found.program, PactesterIn(good));
    EXPECT_EQ(found.passed_over, std::vector<std::string>{note});
  }
}

#endif  // _WIN32

#ifndef _WIN32

// What FindPacFault makes of the answers of a stand-in pactester, a shell
// script with `commands`, for the checked addresses.
struct Checked {
  std::optional<publish::PacFault> fault;
  std::vector<publish::CheckedAnswer> answers;
};

// The new file holds `document`, which the stand-in may read.
Checked CheckWith(const std::string& commands, const std::string& document = "") {
  const ScratchFolder scratch;
  const std::string checker = scratch.File("pactester");
  testsupport::WriteBytes(checker, "#!/bin/sh\n" + commands + "\n");
  EXPECT_EQ(chmod(checker.c_str(), 0755), 0);
  std::optional<publish_os::Program> program =
      publish_os::ProgramIn(scratch.path().string(), "pactester").program;
  EXPECT_TRUE(program.has_value());
  if (!program) return {};
  const publish_os::HeldFolder folder = publish_os::WalkToFolder(scratch.path().string() + "/");
  publish_os::NewFile made(folder, ".proxy.pac.new", "proxy.pac", "proxy.pac");
  EXPECT_EQ(write(made.descriptor(), document.data(), document.size()),
            static_cast<ssize_t>(document.size()));
  made.Rewind();
  Checked checked;
  checked.fault = publish::FindPacFault(*program, made, 30, checked.answers);
  return checked;
}

// Shell commands that print `format`, with %s for the URL, for each URL of
// the file that follows -f, as pactester -f prints its answers.
std::string ForEveryUrl(const std::string& format) {
  return "while [ \"$#\" -gt 1 ] && [ \"$1\" != -f ]; do shift; done\n"
         "while read -r url; do printf '" +
         format + "' \"$url\"; done < \"$2\"";
}

// pactester -f prints "URL : ANSWER" for each URL, with a line end, a CR
// LF one on Windows: the answer is what comes between, and a last one
// without a line end is whole.
TEST(FindPacFault, TakesEachAnswerWithoutItsUrlAndLineEnd) {
  const std::vector<std::string> stand_ins = {
      ForEveryUrl("%s : DIRECT\\n"),
      ForEveryUrl("%s : DIRECT\\r\\n"),
      "printf 'http://example.com/ : DIRECT\\nhttps://example.com/ : DIRECT\\nhttp://intranet/ : "
      "DIRECT'",
  };
  for (const std::string& stand_in : stand_ins) {
    SCOPED_TRACE(stand_in);
    const Checked checked = CheckWith(stand_in);
    EXPECT_FALSE(checked.fault.has_value()) << checked.fault->message;
    ASSERT_EQ(checked.answers.size(), std::size(publish::kCheckedUrls));
    for (std::size_t i = 0; i < checked.answers.size(); ++i) {
      EXPECT_EQ(checked.answers[i].url, publish::kCheckedUrls[i]);
      EXPECT_EQ(checked.answers[i].answer, "DIRECT");
    }
  }
}

// One run of pactester answers every checked URL: it reads the new file
// after -p and the URLs, one a line, from the file after -f.
TEST(FindPacFault, AsksForEveryUrlInOneRun) {
  const ScratchFolder marks;
  const std::string runs = marks.File("runs");
  const std::string urls = marks.File("urls");
  const std::string document = marks.File("document");
  const Checked checked =
      CheckWith("echo run >> '" + runs + "'\n" + "[ \"$1\" = -p ] && /bin/cat \"$2\" > '" +
                    document + "'\n" + "[ \"$3\" = -f ] && /bin/cat \"$4\" > '" + urls + "'\n" +
                    // The list can be read once, as from a pipe: the copy answers.
                    "while read -r url; do printf '%s : DIRECT\\n' \"$url\"; done < '" + urls + "'",
                "the document");
  EXPECT_FALSE(checked.fault.has_value()) << checked.fault->message;
  EXPECT_EQ(checked.answers.size(), std::size(publish::kCheckedUrls));
  EXPECT_EQ(testsupport::ReadBytes(runs), "run\n");
  EXPECT_EQ(testsupport::ReadBytes(urls),
            "http://example.com/\nhttps://example.com/\nhttp://intranet/\n");
  EXPECT_EQ(testsupport::ReadBytes(document), "the document");
}

// An answer of several lines is refused, and shown on one line: each run
// of line ends as one space, none at either end.
TEST(FindPacFault, ShowsAnAnswerOfSeveralLinesOnOne) {
  const Checked checked = CheckWith(
      "printf 'http://example.com/ : \\r\\nPROXY a:1\\r\\n\\r\\nPROXY b:2\\n\\n'\n"
      "printf 'https://example.com/ : DIRECT\\nhttp://intranet/ : DIRECT\\n'");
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

// pactester -f stops at the first URL whose answer fails: the answers
// before it are taken, each checked in turn, and the failure names the URL
// after the last whole answer. What it printed otherwise is no answer.
TEST(FindPacFault, NamesTheUrlWhereTheAnswersStop) {
  struct Case {
    const char* shape;
    std::string stand_in;
    std::size_t answers;
    std::string message;  // its start
  };
  const std::vector<Case> cases = {
      {"a failure after the first answer",
       "printf 'http://example.com/ : DIRECT\\n'\necho boom >&2\nexit 1", 1,
       "pactester found no answer in the new PAC file for https://example.com/: boom; "},
      {"a failure after the second answer",
       "printf 'http://example.com/ : DIRECT\\r\\nhttps://example.com/ : DIRECT\\r\\n'\n"
       "echo boom >&2\nexit 1",
       2, "pactester found no answer in the new PAC file for http://intranet/: boom; "},
      {"a line cut short before the failure",
       "printf 'http://example.com/ : DIRECT\\nhttps://example.com/ : PRO'\necho boom >&2\nexit 3",
       1, "pactester found no answer in the new PAC file for https://example.com/: boom; "},
      {"a failure that says nothing", "printf 'http://example.com/ : DIRECT\\n'\nexit 3", 1,
       "pactester found no answer in the new PAC file for https://example.com/: exit status 3; "},
      {"a refused answer before a failure",
       "printf 'http://example.com/ : 4711.5\\n'\necho boom >&2\nexit 1", 1,
       "the new PAC file answers \"4711.5\" for http://example.com/, which is no list of "
       "proxies"},
      {"a refused answer after a good one",
       ForEveryUrl("%s : DIRECT\\n") + " | /bin/sed 2s/DIRECT/X/", 2,
       "the new PAC file answers \"X\" for https://example.com/, which is no list of proxies"},
      {"a bare answer, as for one URL", "echo DIRECT", 0,
       "cannot read pactester's answer from the new PAC file for http://example.com/: "},
      {"the URLs out of order",
       "printf 'https://example.com/ : DIRECT\\nhttp://example.com/ : DIRECT\\n'", 0,
       "cannot read pactester's answer from the new PAC file for http://example.com/: "},
      {"the last URL left out",
       "printf 'http://example.com/ : DIRECT\\nhttps://example.com/ : DIRECT\\n'", 2,
       "cannot read pactester's answer from the new PAC file for http://intranet/: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const Checked checked = CheckWith(c.stand_in);
    ASSERT_TRUE(checked.fault.has_value());
    EXPECT_EQ(checked.answers.size(), c.answers);
    for (std::size_t i = 0; i < checked.answers.size(); ++i) {
      EXPECT_EQ(checked.answers[i].url, publish::kCheckedUrls[i]);
    }
    EXPECT_EQ(checked.fault->message.rfind(c.message, 0), 0u) << checked.fault->message;
  }
}

#endif  // _WIN32

}  // namespace
