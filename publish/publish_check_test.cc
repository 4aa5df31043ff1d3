// Which answers of pactester, or of its stand-in under Wine, the check of
// quenvar-publish takes, and which it refuses: the grammar's own table
// through a common file, and what lists and scripts make of it.

#include <unistd.h>

#include <string>
#include <vector>

#include "publish/pac_answer_cases.h"
#include "publish/publish_fixture.h"

namespace publish_test {
namespace {

class PublishCheck : public Publish {};

// Each document here makes pactester answer something that is no PAC
// result for one of the URLs the check asks: the run is refused, naming
// the URL and the answer.
TEST_F(PublishCheck, CheckRefusesAnAnswerThatIsNoProxyList) {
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
      // The lines are checked while pactester runs; its failure comes first.
      {"a script error and a line refused", "192.0.2.10:3128\n192.0.2.11:65536\n", kBrokenCommon,
       "pactester found no answer in the new PAC file for http://example.com/", "SyntaxError"},
      {"a common script that returns a number", kList, "\nreturn 4711.5;\n", "http://example.com/",
       "4711.5"},
      {"a bad answer for plain host names only", kList,
       "\nif (isPlainHostName(host)) return \"DIRECT DIRECT\";\n", "http://intranet/",
       "DIRECT DIRECT"},
      {"an empty answer for https only", kList,
       "\nif (url.substring(0, 6) == \"https:\") return \"\";\n", "https://example.com/", ""},
      {"a port that is no number", "192.0.2.10:http\n", kCommon, "http://example.com/",
       "PROXY 192.0.2.10:http"},
      // pactester answers every URL in one run and stops at the one that
      // fails: the message names that one.
      {"a script error for https only", kList,
       "\nif (url.substring(0, 6) == \"https:\") throw \"no https here\";\n",
       "pactester found no answer in the new PAC file for https://example.com/", "no https here"},
      {"a script error for plain host names only", kList,
       "\nif (isPlainHostName(host)) throw \"no plain names\";\n",
       "pactester found no answer in the new PAC file for http://intranet/", "no plain names"},
  };
  // Every answer of the grammar's table that is no proxy list, given by a
  // common file for every URL, and quoted whole in the message.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    if (!c.well_formed) {
      cases.push_back({c.answer, kList, Returning(c.answer), "http://example.com/",
                       '"' + std::string(c.answer) + '"'});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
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

// Where pactester cannot open the file it is handed, as in a root without
// /proc, where /dev/fd/3 leads nowhere: the real pactester, run in a mount
// namespace of its own with /proc unmounted, says so, and the refusal says
// that it could not read the file, with no advice about the script.
TEST_F(PublishCheck, SaysWhenPactesterCannotReadTheNewFile) {
  if (ProgramIsWindows()) GTEST_SKIP() << "/dev/fd and /proc";
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  const std::string pactester = testsupport::FindOnPath("pactester");
  const std::string unshare = testsupport::FindOnPath("unshare");
  const std::string umount = testsupport::FindOnPath("umount");
  ASSERT_NE(pactester, "") << "install the Debian package libpacparser1";
  ASSERT_NE(unshare, "") << "install the Debian package util-linux";
  ASSERT_NE(umount, "") << "install the Debian package mount";
  InstallFake("no-proc/pactester", "exec " + unshare +
                                       " --mount --propagation private /bin/sh -c '" + umount +
                                       " -l /proc && exec \"$0\" \"$@\"' " + pactester + " \"$@\"");
  Write("list.txt", kList);
  Write("common.txt", kCommon);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const auto snapshot = SnapshotFolder(File("www"));
  Launch launch;
  launch.path_folder = "no-proc";
  const ProgramResult result = RunPublish({"list.txt", "www/proxy.pac"}, launch);
  ExpectFailed(result,
               "quenvar-publish: pactester could not read the new PAC file: pacparser.c: "
               "pacparser_parse_pac: Could not read the pacfile: : /dev/fd/3: No such file or "
               "directory pactester.c: Could not parse the pac file: /dev/fd/3; www/proxy.pac was "
               "left as it was\n");
  EXPECT_FALSE(Contains(result.err, "let")) << result.err;
  EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
}

// Under Wine, with a stand-in for pactester: the publisher's own check on
// Windows, from starting the checker to ending it at the bound.
TEST_F(PublishCheck, WindowsCheckTakesGoodAnswersAndRefusesTheRest) {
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
      // Neither the new file nor the checker's list is left beside it.
      EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
    } else {
      ExpectFailed(result, c.message);
      EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
    }
  }
}

// A list that some client would read otherwise is refused, naming its
// line, its text escaped and why, whether pactester is there or not: one
// that starts with the UTF-8 byte order mark or is in UTF-16, or a line
// whose entry not every client reads alike. --no-check publishes each as
// the converter writes it.
TEST_F(PublishCheck, RefusesAListNamingItsLine) {
  struct Case {
    const char* name;
    std::string list;
    std::string message;  // LIST stands for the list's name
  };
  const std::vector<Case> cases = {
      {"the UTF-8 byte order mark",
       "\xEF\xBB\xBF"
       "192.0.2.10:3128\r\n",
       "LIST starts with the UTF-8 byte order mark (EF BB BF)"},
      {"UTF-16 with its mark",
       std::string("\xFF\xFE"
                   "a\0:\0"
                   "1\0\r\0\n\0",
                   12),
       "LIST is in UTF-16 (it starts with FF FE)"},
      {"UTF-16 without a mark",
       std::string("a\0:\0"
                   "1\0\r\0\n\0",
                   10),
       "LIST is in UTF-16 (every other byte is NUL)"},
      {"a port above 65535", "192.0.2.10:3128\n192.0.2.11:65536\n",
       "LIST, line 2 (\"192.0.2.11:65536\"): port out of range"},
      {"a port of five nines", "192.0.2.10:3128\n\n192.0.2.11:99999\n",
       "LIST, line 3 (\"192.0.2.11:99999\"): port out of range"},
      {"an octet of 256", "256.1.1.1:80\n",
       "LIST, line 1 (\"256.1.1.1:80\"): a host that ends in a number and is no IPv4 address"},
      {"no address in brackets", "192.0.2.10:3128\n[zz]:80\n",
       "LIST, line 2 (\"[zz]:80\"): no IPv6 address in the brackets"},
      {"a trailing tab", "192.0.2.10:3128\t\n",
       "LIST, line 1 (\"192.0.2.10:3128\\x09\"): a tab, which WinHTTP keeps in the proxy"},
      {"non-ASCII bytes", "pr\xC3\xB4xy.example:3128\n",
       "LIST, line 1 (\"pr\\xC3\\xB4xy.example:3128\"): a byte no host name holds"},
      {"a comment line", "192.0.2.10:3128\n# the spare proxy\n",
       "LIST, line 2 (\"# the spare proxy\"): a byte no host name holds"},
      {"a scheme", "http://192.0.2.10:3128\n",
       "LIST, line 1 (\"http://192.0.2.10:3128\"): the scheme http:// before the host"},
      {"a keyword alone", "192.0.2.10:3128\nDIRECT\r\n",
       "LIST, line 2 (\"DIRECT\"): a keyword alone, which clients take for a proxy's host name: "
       "each line is a proxy's HOST[:PORT], and keywords go in a common file, such as "
       "examples/common-direct-last.txt, which adds DIRECT after the list's proxies"},
      {"a space before the line", " 192.0.2.10:3128\n",
       "LIST, line 1 (\" 192.0.2.10:3128\"): a space at the start of the line"},
      {"a space before the CR LF", "192.0.2.10:3128 \r\n",
       "LIST, line 1 (\"192.0.2.10:3128 \"): a space at the end of the line"},
      {"an entry of spaces", "192.0.2.10:3128; ;192.0.2.11:3128\n",
       "LIST, line 1 (\"192.0.2.10:3128; ;192.0.2.11:3128\"): an entry of spaces only, which "
       "makes libproxy drop the answer"},
      {"port 0", "192.0.2.10:0\n",
       "LIST, line 1 (\"192.0.2.10:0\"): port 0, which no client can connect to"},
      {"an address with a dot at its end", "192.0.2.10.:3128\n",
       "LIST, line 1 (\"192.0.2.10.:3128\"): an IPv4 address with a dot at its end"},
      {"a name that ends in a number and a dot", "proxy.123.:3128\n",
       "LIST, line 1 (\"proxy.123.:3128\"): a host that ends in a number and is no IPv4 address"},
      {"Punycode of no international name", "xn--www-.example:3128\n",
       "LIST, line 1 (\"xn--www-.example:3128\"): an xn-- label that is no international name "
       "IDNA allows"},
  };
  // With pactester and without; under Wine, without and with a stand-in
  // that takes the document.
  std::vector<Launch> launches(2);
  if (ProgramIsWindows()) {
    launches[1].stand_in = "PROXY 192.0.2.10:3128";
  } else {
    launches[1].path_folder = "no-checker";
  }
  for (const Case& c : cases) {
    for (const Launch& launch : launches) {
      SCOPED_TRACE(std::string(c.name) + (launch.path_folder == "checker" && !launch.stand_in
                                              ? ", the default PATH"
                                              : ", the other PATH"));
      const std::string folder = NewCaseFolder();
      Write(folder + "/list.txt", c.list);
      Write(folder + "/common.txt", kCommon);
      Write(folder + "/proxy.pac", kOldPac);
      const auto snapshot = SnapshotFolder(File(folder));
      std::string message = c.message;
      message.replace(message.find("LIST"), 4, folder + "/list.txt");
      ExpectFailed(RunPublish({folder + "/list.txt", folder + "/proxy.pac"}, launch), message);
      EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
      ExpectPublishes({"--no-check", folder + "/list.txt", folder + "/proxy.pac"}, launch);
      EXPECT_EQ(Bytes(folder + "/proxy.pac"), Direct(folder + "/list.txt"));
    }
  }
}

// The Linux command that the refusal of a byte order mark or of UTF-16
// gives, run as given in the list's folder, leaves a list that is then
// published as the plain list would be, also under a name with a space.
TEST_F(PublishCheck, TheLinuxCommandGivenSavesTheListPlainly) {
  if (ProgramIsWindows()) GTEST_SKIP() << "a POSIX shell's command";
  const std::string plain = "192.0.2.10:3128\r\n192.0.2.11:8080\r\n";
  // `plain` in UTF-16, little-endian or big-endian.
  const auto utf16 = [&plain](bool little) {
    std::string wide;
    for (const char c : plain) wide += little ? std::string{c, '\0'} : std::string{'\0', c};
    return wide;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"my list.txt", "\xEF\xBB\xBF" + plain},
      {"marked.txt", "\xFF\xFE" + utf16(true)},
      {"big marked.txt", "\xFE\xFF" + utf16(false)},
      {"little.txt", utf16(true)},
      {"big.txt", utf16(false)},
  };
  Write("plain.txt", plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    const std::string list = folder + "/" + c.name;
    Write(list, c.bytes);
    Write(folder + "/common.txt", kCommon);
    const ProgramResult refused = RunPublish({list, folder + "/proxy.pac"});
    ExpectFailed(refused, "; on Linux: ");
    const std::size_t start = refused.err.find("; on Linux: ") + 12;
    const std::string command =
        refused.err.substr(start, refused.err.find(") and publish again") - start);
    const ProgramResult saved =
        testsupport::RunProgram({"/bin/sh", "-c", command}, folder_.path().string(), 30);
    ASSERT_EQ(saved.exit_status, 0) << command << ": " << saved.err;
    ExpectPublishes({list, folder + "/proxy.pac"});
    EXPECT_EQ(Bytes(folder + "/proxy.pac"), Direct("plain.txt", folder + "/common.txt"));
  }
}

// Chromium-based browsers load a PAC file of 1,048,576 bytes and ignore a
// larger one: a document of exactly that size is published, and one byte
// more is refused, saying why and how big it is.
TEST_F(PublishCheck, PublishesOneMebibyteAndRefusesOneByteMore) {
  constexpr std::size_t kMost = 1048576;
  std::string list = testsupport::MakeProxyList(1, 30000).text;
  Write("list.txt", list);
  const std::size_t base = Direct("list.txt").size();
  ASSERT_LT(base + 12, kMost);
  // Each line adds itself and the 8 bytes of "PROXY " and "; " to the
  // document: lines of letters and a port fill it up to the limit.
  for (std::size_t left = kMost - base; left > 0;) {
    const std::size_t line = left - 8 <= 400 ? left - 8 : 200;
    list += std::string(line - 3, 'p') + ":80\n";
    left -= line + 8;
  }
  Write("list.txt", list);
  ASSERT_EQ(Direct("list.txt").size(), kMost);
  MakeFolder("www");
  ExpectPublishes({"list.txt", "www/proxy.pac"});
  const std::optional<std::string> published = Bytes("www/proxy.pac");
  EXPECT_EQ(published, Direct("list.txt"));

  list.insert(list.size() - 4, "p");
  Write("list.txt", list);
  ASSERT_EQ(Direct("list.txt").size(), kMost + 1);
  const auto snapshot = SnapshotFolder(File("www"));
  ExpectFailed(RunPublish({"list.txt", "www/proxy.pac"}),
               "the new PAC file is 1,048,577 bytes, more than the 1,048,576 bytes (1 MiB) that "
               "Chromium-based browsers (Chromium, Chrome, Edge) load");
  EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
}

// One run of pactester answers every checked URL, reading them from the
// file it is handed after -f; a dry run shows each answer as before.
TEST_F(PublishCheck, OneRunOfPactesterAnswersEveryUrl) {
  if (ProgramIsWindows()) GTEST_SKIP() << "a shell script as the stand-in pactester";
  Write("list.txt", kList);
  InstallFake("stand-in/pactester",
              "echo run >> '" + File("runs") + "'\n" + AnsweringEveryUrl("PROXY 192.0.2.10:3128"));
  Launch launch;
  launch.path_folder = "stand-in";
  const ProgramResult result = RunPublish({"--dry-run", "list.txt", "proxy.pac"}, launch);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "http://example.com/ -> PROXY 192.0.2.10:3128\n"
            "https://example.com/ -> PROXY 192.0.2.10:3128\n"
            "http://intranet/ -> PROXY 192.0.2.10:3128\n");
  EXPECT_EQ(Bytes("runs"), "run\n");
}

TEST_F(PublishCheck, CheckAcceptsWellFormedAnswers) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no pactester under Wine";
  struct Case {
    const char* name;
    std::string list;
    std::string common;
  };
  std::vector<Case> cases = {
      {"plain host names DIRECT, the rest through the list",
       "192.0.2.10:3128\n\n[2001:db8::1]:8080\nproxy.example:80\n", kCommon},
      {"a list with CR LF line ends, names with a dot at their end and in Punycode",
       "192.0.2.10:3128\r\nproxy.example.:3128\r\nxn--bcher-kva.example:80\r\n", kCommon},
  };
  // Every well-formed answer of the grammar's table, given by a common file.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    if (c.well_formed) cases.push_back({c.answer, kList, Returning(c.answer)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewCaseFolder();
    Write(folder + "/list.txt", c.list);
    Write(folder + "/common.txt", c.common);
    ExpectPublishes({folder + "/list.txt", folder + "/proxy.pac"});
    EXPECT_EQ(Bytes(folder + "/proxy.pac"), Direct(folder + "/list.txt"));
  }
}

}  // namespace
}  // namespace publish_test
