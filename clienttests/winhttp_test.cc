// Has the Windows WinHTTP API, as Wine implements it with its own script
// engine, evaluate PAC files that the Windows program wrote. The program and
// the probe (winhttp_probe.exe, which QUENVAR_WINHTTP_PROBE names) run
// through QUENVAR_LAUNCHER; nginx serves the PAC file on 127.0.0.1. WinHTTP
// is only asked which proxies to use, so no proxy runs here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/served_pac.h"
#include "testsupport/test_files.h"

namespace {

constexpr int kProbeSeconds = 60;
const char kThreeEntries[] = "127.0.0.1:3128\n127.0.0.1:3129\n127.0.0.1:3130\n";

// The proxies in WinHTTP's proxy list, which separates them with semicolons
// or white space.
std::vector<std::string> ProxiesIn(const std::string& list) {
  std::string spaced = list;
  for (char& c : spaced) {
    if (c == ';') c = ' ';
  }
  std::vector<std::string> proxies;
  std::istringstream in(spaced);
  for (std::string proxy; in >> proxy;) proxies.push_back(proxy);
  return proxies;
}

class WinHttp : public clienttests::ServedPacTest {
 protected:
  // The lines the probe prints for `url` under the served PAC file. Fails
  // the test when the probe is not named, fails or does not finish.
  std::vector<std::string> Ask(const std::string& url) {
    const char* probe = std::getenv("QUENVAR_WINHTTP_PROBE");
    if (probe == nullptr) {
      ADD_FAILURE() << "QUENVAR_WINHTTP_PROBE names winhttp_probe.exe of the Windows build";
      return {};
    }
    std::vector<std::string> words = LauncherWords();
    words.insert(words.end(), {probe, PacUrl(), url});
    const testsupport::ProgramResult result =
        testsupport::RunProgram(words, folder_.path().string(), kProbeSeconds);
    EXPECT_FALSE(result.timed_out) << "the probe did not finish within " << kProbeSeconds << " s";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ExpectPacFetched("WinHTTP");
    return clienttests::Lines(result.out);
  }
};

TEST_F(WinHttp, ProxiedHostGetsTheListsEntry) {
  ASSERT_NO_FATAL_FAILURE(ServePac("127.0.0.1:3128\n"));
  const std::vector<std::string> answer = Ask("http://site.test/");
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], "access named-proxy");
  EXPECT_EQ(answer[1], "proxy 127.0.0.1:3128");
}

TEST_F(WinHttp, PlainHostNameUnderTheDirectRuleGetsNoProxy) {
  ASSERT_NO_FATAL_FAILURE(ServePac(kThreeEntries));
  EXPECT_EQ(Ask("http://intranet/"), std::vector<std::string>{"access no-proxy"});
}

TEST_F(WinHttp, SeveralEntriesGiveProxiesInListOrder) {
  // Wine's WinHTTP names only the first entry; a client that names more must
  // name them in list order. The same holds under the common file for
  // libproxy, which takes the final "; " off the answer.
  struct Case {
    const char* common_file;
    std::string common;
  };
  const std::vector<Case> cases = {
      {"the plain host name rule", clienttests::kPlainHostsDirect},
      {"common-for-libproxy.txt",
       testsupport::ReadBytes(QUENVAR_EXAMPLES_DIR "/common-for-libproxy.txt").value_or("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.common_file);
    ASSERT_FALSE(c.common.empty());
    ASSERT_NO_FATAL_FAILURE(ServePac(kThreeEntries, c.common));
    const std::vector<std::string> answer = Ask("http://site.test/");
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0], "access named-proxy");
    ASSERT_EQ(answer[1].rfind("proxy ", 0), 0u) << answer[1];
    const std::vector<std::string> named = ProxiesIn(answer[1].substr(6));
    const std::vector<std::string> list = {"127.0.0.1:3128", "127.0.0.1:3129", "127.0.0.1:3130"};
    ASSERT_FALSE(named.empty()) << answer[1];
    ASSERT_LE(named.size(), list.size()) << answer[1];
    EXPECT_EQ(named, std::vector<std::string>(list.begin(), list.begin() + named.size()))
        << answer[1];
  }
}

}  // namespace
