// Converts lists into PAC files with the built program and has pactester, a
// PAC engine with the standard helper functions, evaluate FindProxyForURL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "testsupport/cli_fixture.h"
#include "testsupport/test_files.h"

namespace {

using testsupport::kOk;
using testsupport::ReadBytes;
// Three proxies, as a list file holds them, and as the answer names them.
constexpr char kThreeProxyList[] = "192.0.2.10:80\n192.0.2.11:8080\nproxy.example.net:3128\n";
const char kThreeProxies[] =
    "PROXY 192.0.2.10:80; PROXY 192.0.2.11:8080; PROXY proxy.example.net:3128; ";

class Pactester : public testsupport::CliTest {
 protected:
  // What FindProxyForURL in the PAC file `pac` returns for `url`, as pactester
  // prints it without its line end. Fails the test when pactester is missing,
  // rejects the file or prints anything unexpected.
  std::string ProxyFor(const std::string& pac, const std::string& url) {
    const std::string pactester = clienttests::FindOnPath("pactester");
    if (pactester.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("pactester", "libpacparser1");
      return "(no pactester)";
    }
    // The client address is given so that pactester does not look up this
    // machine's own.
    const testsupport::ProgramResult result = testsupport::RunProgram(
        {pactester, "-p", File(pac), "-u", url, "-c", "127.0.0.1"}, folder_.path().string(), 30);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << "pactester rejected " << pac << ":\n" << result.err;
    EXPECT_EQ(result.err, "");
    if (result.out.empty() || result.out.back() != '\n') {
      ADD_FAILURE() << "pactester printed no line: \"" << result.out << "\"";
      return result.out;
    }
    return result.out.substr(0, result.out.size() - 1);
  }

  // Converts the three-proxy list into list.pac and an empty list into
  // empty.pac, both with the shipped example common file `example`.
  void ConvertWithExample(const std::string& example) {
    Write("common.txt", ReadBytes(QUENVAR_EXAMPLES_DIR "/" + example).value_or("<missing>"));
    Write("list.txt", kThreeProxyList);
    Write("empty.txt", "");
    ASSERT_EQ(Run({"list.txt", "list.pac", "common.txt"}), kOk);
    ASSERT_EQ(Run({"empty.txt", "empty.pac", "common.txt"}), kOk);
  }
};

TEST_F(Pactester, EveryListLineIsAProxyInListOrder) {
  struct Case {
    const char* shape;
    const char* list;
  };
  const std::vector<Case> cases = {
      {"final line feed", kThreeProxyList},
      {"no final line feed", "192.0.2.10:80\n192.0.2.11:8080\nproxy.example.net:3128"},
      {"CR LF line ends", "192.0.2.10:80\r\n192.0.2.11:8080\r\nproxy.example.net:3128\r\n"},
      {"blank lines", "\n\r\n192.0.2.10:80\n\n\r\n192.0.2.11:8080\r\n\nproxy.example.net:3128\n\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].shape);
    const std::string list = "list" + std::to_string(i) + ".txt";
    const std::string pac = "list" + std::to_string(i) + ".pac";
    Write(list, cases[i].list);
    ASSERT_EQ(Run({list, pac}), kOk);
    EXPECT_EQ(ProxyFor(pac, "http://www.example.com/"), kThreeProxies);
    EXPECT_EQ(ProxyFor(pac, "https://intranet/path"), kThreeProxies);
  }
}

TEST_F(Pactester, DefaultCommonFileSendsPlainHostNamesDirect) {
  Write("common.txt", "\r\n if (isPlainHostName(host)) return \"DIRECT\";\r\n");
  Write("list.txt", "192.0.2.10:80\r\n\r\n192.0.2.11:81\r\n");
  ASSERT_EQ(Run({"list.txt"}), kOk);  // writes list.pac, using common.txt
  EXPECT_EQ(ProxyFor("list.pac", "http://intranet/"), "DIRECT");
  EXPECT_EQ(ProxyFor("list.pac", "http://www.example.com/"),
            "PROXY 192.0.2.10:80; PROXY 192.0.2.11:81; ");
  EXPECT_EQ(ProxyFor("list.pac", "http://intranet.example.com/"),
            "PROXY 192.0.2.10:80; PROXY 192.0.2.11:81; ");
}

TEST_F(Pactester, CommonFileWithItsOwnHeaderAndDomainRule) {
  Write("own.js",
        "function FindProxyForURL(url, host)\r\n{\r\n"
        " if (dnsDomainIs(host, \".example.internal\"))\r\n  return \"DIRECT\";\r\n");
  Write("list.txt", kThreeProxyList);
  ASSERT_EQ(Run({"list.txt", "own.pac", "own.js"}), kOk);
  EXPECT_EQ(ProxyFor("own.pac", "http://wiki.example.internal/start"), "DIRECT");
  EXPECT_EQ(ProxyFor("own.pac", "http://www.example.com/"), kThreeProxies);
  EXPECT_EQ(ProxyFor("own.pac", "http://example.internal.example.com/"), kThreeProxies);
}

// The common file for libproxy takes the final "; " off the list's answer
// and leaves every other answer as it was.
TEST_F(Pactester, CommonFileForLibproxyTakesOnlyTheFinalSeparatorOff) {
  ASSERT_NO_FATAL_FAILURE(ConvertWithExample("common-for-libproxy.txt"));
  const std::string three =
      "PROXY 192.0.2.10:80; PROXY 192.0.2.11:8080; PROXY proxy.example.net:3128";
  EXPECT_EQ(ProxyFor("list.pac", "http://www.example.com/"), three);
  EXPECT_EQ(ProxyFor("list.pac", "https://intranet.example.com/path"), three);
  EXPECT_EQ(ProxyFor("list.pac", "http://intranet/"), "DIRECT");
  EXPECT_EQ(ProxyFor("list.pac", "http://wiki.example.internal/"), "DIRECT");
  EXPECT_EQ(ProxyFor("empty.pac", "http://www.example.com/"), "");
}

// The common file that ends the answer in DIRECT: after the list's
// proxies, or alone for an empty list.
TEST_F(Pactester, CommonFileWithDirectLastEndsTheAnswerInDirect) {
  ASSERT_NO_FATAL_FAILURE(ConvertWithExample("common-direct-last.txt"));
  EXPECT_EQ(ProxyFor("list.pac", "http://www.example.com/"), std::string(kThreeProxies) + "DIRECT");
  EXPECT_EQ(ProxyFor("list.pac", "http://intranet/"), "DIRECT");
  EXPECT_EQ(ProxyFor("empty.pac", "http://www.example.com/"), "DIRECT");
}

TEST_F(Pactester, EmptyListGivesTheEmptyString) {
  Write("empty.txt", "");
  Write("blank.txt", "\n\r\n\n");
  ASSERT_EQ(Run({"empty.txt", "empty.pac"}), kOk);
  ASSERT_EQ(Run({"blank.txt", "blank.pac"}), kOk);
  EXPECT_EQ(ProxyFor("empty.pac", "http://www.example.com/"), "");
  EXPECT_EQ(ProxyFor("blank.pac", "http://www.example.com/"), "");
}

}  // namespace
