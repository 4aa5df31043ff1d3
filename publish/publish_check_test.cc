// Which answers of pactester, or of its stand-in under Wine, the check of
// quenvar-publish takes, and which it refuses: the grammar's own table
// through a common file, and what lists and scripts make of it.

#include <string>
#include <vector>

#include "publish/pac_answer_cases.h"
#include "publish/publish_fixture.h"

namespace publish_test {
namespace {

// Each document here makes pactester answer something that is no PAC
// result for one of the URLs the check asks: the run is refused, naming
// the URL and the answer.
TEST_F(Publish, CheckRefusesAnAnswerThatIsNoProxyList) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no pactester under Wine";
  struct Case {
    const char* name;
    std::string list;
    std::string common;
    std::string url;
    std::string answer;  // a part of the answer in the message; empty for none
  };
  std::vector<Case> cases = {
      {"a comment line in the list", "192.0.2.10:3128\n# the spare proxy\n", kCommon,
       "http://example.com/", "PROXY # the spare proxy"},
      {"a # after a proxy in the list", "192.0.2.10:3128 # the main proxy\n", kCommon,
       "http://example.com/", "PROXY 192.0.2.10:3128 # the main proxy"},
      {"http:// before a host in the list", "http://192.0.2.10:3128\n", kCommon,
       "http://example.com/", "PROXY http://192.0.2.10:3128"},
      {"a script error", kList, kBrokenCommon, "http://example.com/", "SyntaxError"},
      {"a common script that returns a number", kList, "\nreturn 4711.5;\n", "http://example.com/",
       "4711.5"},
      {"a bad answer for plain host names only", kList,
       "\nif (isPlainHostName(host)) return \"DIRECT DIRECT\";\n", "http://intranet/",
       "DIRECT DIRECT"},
      {"an empty answer for https only", kList,
       "\nif (url.substring(0, 6) == \"https:\") return \"\";\n", "https://example.com/", ""},
      {"a port that is no number", "192.0.2.10:http\n", kCommon, "http://example.com/",
       "PROXY 192.0.2.10:http"},
  };
  // Every answer of the grammar's table that is no proxy list, given by a
  // common file for every URL, and quoted whole in the message.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    if (!c.well_formed) {
      cases.push_back({c.answer, kList, Returning(c.answer), "http://example.com/",
                       '"' + std::string(c.answer) + '"'});
    }
  }
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    MakeFolder(folder);
    Write(folder + "/list.txt", c.list);
    Write(folder + "/common.txt", c.common);
    Write(folder + "/proxy.pac", kOldPac);
    const auto snapshot = SnapshotFolder(File(folder));
    const ProgramResult result = RunPublish({folder + "/list.txt", folder + "/proxy.pac"});
    ExpectFailed(result, c.url);
    EXPECT_TRUE(Contains(result.err, c.answer)) << result.err;
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
  }
}

// Under Wine, with a stand-in for pactester: the publisher's own check on
// Windows, from starting the checker to ending it at the bound.
TEST_F(Publish, WindowsCheckTakesGoodAnswersAndRefusesTheRest) {
  if (!ProgramIsWindows()) GTEST_SKIP() << "the Windows checker";
  ASSERT_NE(StandInFolder(), "") << "QUENVAR_STAND_IN_FOLDER names the stand-in's folder";
  Write("list.txt", kList);
  MakeFolder("www");
  struct Case {
    std::string answer;
    int exit_status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"PROXY 192.0.2.10:3128; ", 0, ""},
      {"error", 1, "SyntaxError"},
      {"5", 1, "the new PAC file answers \"5\" for http://example.com/"},
      {"silent", 1, "pactester gave no answer from the new PAC file within 2 s"},
  };
  // Every answer of the grammar's table, as the checker's own answer.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    cases.push_back({c.answer, c.well_formed ? 0 : 1,
                     c.well_formed ? "" : "answers \"" + std::string(c.answer) + "\" for"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Write("www/proxy.pac", kOldPac);
    const auto snapshot = SnapshotFolder(File("www"));
    Launch launch;
    launch.stand_in = c.answer;
    launch.check_seconds = "2";
    const ProgramResult result = RunPublish({"list.txt", "www/proxy.pac"}, launch);
    if (c.exit_status == 0) {
      ExpectPublished(result);
      EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
    } else {
      ExpectFailed(result, c.message);
      EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
    }
  }
}

TEST_F(Publish, CheckAcceptsWellFormedAnswers) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no pactester under Wine";
  struct Case {
    const char* name;
    std::string list;
    std::string common;
  };
  std::vector<Case> cases = {
      {"plain host names DIRECT, the rest through the list",
       "192.0.2.10:3128\n\n[2001:db8::1]:8080\nproxy.example:80\n", kCommon},
  };
  // Every well-formed answer of the grammar's table, given by a common file.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    if (c.well_formed) cases.push_back({c.answer, kList, Returning(c.answer)});
  }
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    MakeFolder(folder);
    Write(folder + "/list.txt", c.list);
    Write(folder + "/common.txt", c.common);
    ExpectPublishes({folder + "/list.txt", folder + "/proxy.pac"});
    EXPECT_EQ(Bytes(folder + "/proxy.pac"), Direct(folder + "/list.txt"));
  }
}

}  // namespace
}  // namespace publish_test
