// Has libproxy (Debian libproxy-tools, with libproxy1-plugin-webkit, which
// runs PAC scripts in JavaScriptCore) fetch PAC files made by the built
// program from nginx and name the proxies for URLs. libproxy 0.4 drops an
// answer that ends in "; ", the form of the generated return line; the
// shipped examples/common-for-libproxy.txt hands it the same answer without
// that end. The test runs in a network of its own with loopback alone where
// it can.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/served_pac.h"
#include "testsupport/test_files.h"

namespace {

constexpr int kProxySeconds = 60;
// In an order no sorting gives, so that list order shows.
const char kList[] = "192.0.2.11:8080\nproxy.example.net:3128\n192.0.2.10:80\n";
const char kInListOrder[] =
    "http://192.0.2.11:8080 http://proxy.example.net:3128 http://192.0.2.10:80";

class Libproxy : public clienttests::ServedPacTest {
 protected:
  void SetUp() override { IsolateNetwork("libproxy"); }

  // What libproxy's `proxy` tool prints for each of `urls` under the served
  // PAC file, a line each: the proxies it would try, in order, as URLs.
  // Fails the test when the tool is missing, fails or does not finish.
  std::vector<std::string> ProxiesFor(const std::vector<std::string>& urls) {
    const std::string proxy = clienttests::FindOnPath("proxy");
    if (proxy.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("proxy", "libproxy-tools");
      return {};
    }
    const std::string stdbuf = clienttests::FindOnPath("stdbuf");
    if (stdbuf.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("stdbuf", "coreutils");
      return {};
    }
    // Settings from the environment alone, and no other settings there.
    // Each answer is written as soon as it is made (stdbuf -oL).
    std::vector<std::string> command = {
        "env", "-i", "PX_CONFIG_ORDER=envvar", "http_proxy=pac+" + PacUrl(), stdbuf, "-oL", proxy};
    command.insert(command.end(), urls.begin(), urls.end());
    const testsupport::ProgramResult result =
        testsupport::RunProgram(command, folder_.path().string(), kProxySeconds);
    EXPECT_FALSE(result.timed_out) << "proxy did not finish within " << kProxySeconds << " s";
    const std::vector<std::string> lines = clienttests::Lines(result.out);
    // The tool may crash at its end, after the answers, a few runs in a
    // hundred: it unloads JavaScriptCore while a thread of that still runs.
    if (result.end_signal == SIGSEGV && lines.size() == urls.size()) {
      std::cout << "[ NOTE     ] proxy crashed at its end, after its answers\n";
    } else {
      EXPECT_EQ(result.exit_status, 0) << "signal " << result.end_signal << "\n" << result.err;
    }
    ExpectPacFetched("libproxy");
    return lines;
  }
};

// libproxy 0.4.18's limit: the generated answer gives no proxy at all, while the
// common file's own "DIRECT" comes through.
TEST_F(Libproxy, DropsTheGeneratedAnswerThatEndsInASeparator) {
  ASSERT_NO_FATAL_FAILURE(ServePac(kList));
  ASSERT_NE(Bytes("www/proxy.pac")->find("PROXY 192.0.2.10:80; \";"), std::string::npos);
  const std::vector<std::string> expected = {"", "direct://"};
  EXPECT_EQ(ProxiesFor({"http://site.test/", "http://intranet/"}), expected)
      << "should libproxy take the generated answer, examples/common-for-libproxy.txt and the"
         " README's note on it can go";
}

TEST_F(Libproxy, CommonFileForLibproxyGivesTheProxiesInListOrder) {
  const std::optional<std::string> common =
      testsupport::ReadBytes(QUENVAR_EXAMPLES_DIR "/common-for-libproxy.txt");
  ASSERT_TRUE(common.has_value());
  struct Case {
    const char* list;
    std::vector<std::string> urls;
    std::vector<std::string> proxies;
  };
  const std::vector<Case> cases = {
      // Its rule sends plain host names and the internal domain DIRECT.
      {kList,
       {"http://site.test/", "https://www.example.com/path?q=1", "http://intranet/",
        "http://wiki.example.internal/"},
       {kInListOrder, kInListOrder, "direct://", "direct://"}},
      {"127.0.0.1:3128\n", {"http://site.test/"}, {"http://127.0.0.1:3128"}},
      // The empty answer means DIRECT, to libproxy as to the other clients.
      {"", {"http://site.test/"}, {"direct://"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ASSERT_NO_FATAL_FAILURE(ServePac(c.list, *common));
    EXPECT_EQ(ProxiesFor(c.urls), c.proxies)
        << "(libproxy runs PAC files only with libproxy1-plugin-webkit installed)";
  }
}

// The common file that ends the answer in DIRECT leaves no "; " at the end,
// so libproxy takes the list's proxies, and DIRECT after them.
TEST_F(Libproxy, CommonFileWithDirectLastGivesTheProxiesThenDirect) {
  const std::optional<std::string> common =
      testsupport::ReadBytes(QUENVAR_EXAMPLES_DIR "/common-direct-last.txt");
  ASSERT_TRUE(common.has_value());
  ASSERT_NO_FATAL_FAILURE(ServePac(kList, *common));
  const std::vector<std::string> expected = {std::string(kInListOrder) + " direct://", "direct://"};
  EXPECT_EQ(ProxiesFor({"http://site.test/", "http://intranet/"}), expected);
}

}  // namespace
