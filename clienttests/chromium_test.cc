// Has headless Chromium load a PAC file made by the built program from a
// loopback server and fetch pages through it. Every server is on 127.0.0.1,
// and the browser's name lookups are pinned so nothing leaves this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/loopback_server.h"
#include "testsupport/cli_fixture.h"

namespace {

constexpr int kBrowserSeconds = 90;

std::string Page(const std::string& name) {
  return "<html><body><p>served by " + name + "</p></body></html>";
}

// The request heads of `server` that begin with `start`.
std::vector<std::string> RequestsStartingWith(const clienttests::LoopbackServer& server,
                                              const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& head : server.Requests()) {
    if (head.compare(0, start.size(), start) == 0) found.push_back(head);
  }
  return found;
}

// Everything `server` was asked, for failure messages.
std::string Heads(const clienttests::LoopbackServer& server) {
  std::string all;
  for (const std::string& head : server.Requests()) all += head.substr(0, head.find('\r')) + "\n";
  return all.empty() ? "(nothing)\n" : all;
}

// The PAC file lists a port with nothing listening first and the stand-in
// proxy second, and its common file sends plain host names DIRECT.
class Chromium : public testsupport::CliTest {
 protected:
  void SetUp() override {
    ASSERT_NE(dead_.port(), 0);
    ASSERT_NE(proxy_.port(), 0);
    ASSERT_NE(origin_.port(), 0);
    Write("common.txt", "if (isPlainHostName(host)) return \"DIRECT\";\n");
    Write("proxies.txt", "127.0.0.1:" + std::to_string(dead_.port()) +
                             "\n127.0.0.1:" + std::to_string(proxy_.port()) + "\n");
    ASSERT_EQ(Run({"proxies.txt"}), testsupport::kOk);
    const std::optional<std::string> pac = Bytes("proxies.pac");
    ASSERT_TRUE(pac.has_value());
    pac_server_ =
        std::make_unique<clienttests::LoopbackServer>("application/x-ns-proxy-autoconfig", *pac);
    ASSERT_NE(pac_server_->port(), 0);
  }

  // Runs headless Chromium on `url` with a fresh profile and returns the page
  // it printed. Fails the test when Chromium is missing or does not finish.
  std::string Browse(const std::string& url) {
    const std::string chromium = clienttests::FindOnPath("chromium");
    if (chromium.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("chromium", "chromium");
      return {};
    }
    MakeFolder("home");
    // The plain host name leads to the origin server; every other name but
    // 127.0.0.1 is unknown, so a request that does not go the way the PAC
    // file says fails instead of leaving this machine.
    const std::string resolver_rules =
        "--host-resolver-rules=MAP intranet 127.0.0.1:" + std::to_string(origin_.port()) +
        ", EXCLUDE 127.0.0.1, MAP * ~NOTFOUND";
    std::vector<std::string> words = {
        "env",
        "HOME=" + File("home"),
        "XDG_CONFIG_HOME=" + File("home/config"),
        "XDG_CACHE_HOME=" + File("home/cache"),
        chromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + File("profile"),
        "--proxy-pac-url=http://127.0.0.1:" + std::to_string(pac_server_->port()) + "/proxies.pac",
        resolver_rules};
    if (geteuid() == 0) words.push_back("--no-sandbox");  // the sandbox refuses to run as root
    words.push_back("--dump-dom");
    words.push_back(url);
    const testsupport::ProgramResult result =
        testsupport::RunProgramGroup(words, folder_.path().string(), kBrowserSeconds);
    EXPECT_FALSE(result.timed_out) << "Chromium did not finish within " << kBrowserSeconds << " s";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(RequestsStartingWith(*pac_server_, "GET /proxies.pac ").empty())
        << "Chromium did not fetch the PAC file; the PAC server was asked:\n"
        << Heads(*pac_server_);
    return result.out;
  }

  clienttests::DeadPort dead_;
  clienttests::LoopbackServer proxy_{"text/html", Page("the proxy")};
  clienttests::LoopbackServer origin_{"text/html", Page("the origin")};
  std::unique_ptr<clienttests::LoopbackServer> pac_server_;
};

TEST_F(Chromium, SkipsTheDeadProxyAndFetchesThroughTheLiveOne) {
  const std::string page = Browse("http://site.test/");
  EXPECT_NE(page.find("served by the proxy"), std::string::npos) << "Chromium printed:\n" << page;
  EXPECT_EQ(RequestsStartingWith(proxy_, "GET http://site.test/ HTTP/1.1").size(), 1u)
      << "the proxy was asked:\n"
      << Heads(proxy_);
  EXPECT_TRUE(origin_.Requests().empty()) << "the origin was asked:\n" << Heads(origin_);
}

TEST_F(Chromium, PlainHostNameGoesDirect) {
  const std::string page = Browse("http://intranet/");
  EXPECT_NE(page.find("served by the origin"), std::string::npos) << "Chromium printed:\n" << page;
  const std::vector<std::string> direct = RequestsStartingWith(origin_, "GET / HTTP/1.1");
  ASSERT_EQ(direct.size(), 1u) << "the origin was asked:\n" << Heads(origin_);
  EXPECT_NE(direct[0].find("\r\nHost: intranet\r\n"), std::string::npos) << direct[0];
  for (const std::string& head : proxy_.Requests()) {
    EXPECT_EQ(head.find("intranet"), std::string::npos) << "the proxy saw:\n" << head;
  }
}

}  // namespace
