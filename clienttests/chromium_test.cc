// Has headless Chromium load a PAC file made by the built program from a
// loopback server and fetch pages through it. Every server is on 127.0.0.1,
// and the browser's name lookups are pinned so nothing leaves this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/loopback_server.h"
#include "clienttests/served_pac.h"

namespace {

using clienttests::Page;
using clienttests::RequestLines;
using clienttests::RequestsStartingWith;

// The PAC file lists a port with nothing listening first and the stand-in
// proxy second, and its common file sends plain host names DIRECT.
class Chromium : public clienttests::ServedPacTest {
 protected:
  void SetUp() override {
    ASSERT_NE(dead_.port(), 0);
    ASSERT_NE(proxy_.port(), 0);
    ASSERT_NE(origin_.port(), 0);
    ASSERT_NO_FATAL_FAILURE(ServePac(clienttests::LoopbackList(dead_.port(), proxy_.port())));
  }

  // Runs headless Chromium on `url` with a fresh profile and returns the page
  // it printed. Fails the test when Chromium is missing or does not finish.
  std::string Browse(const std::string& url) {
    const std::string chromium = clienttests::FindOnPath("chromium");
    if (chromium.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("chromium", "chromium");
      return {};
    }
    // The plain host name leads to the origin server; every other name but
    // 127.0.0.1 is unknown, so a request that does not go the way the PAC
    // file says fails instead of leaving this machine.
    const std::string resolver_rules =
        "--host-resolver-rules=MAP intranet 127.0.0.1:" + std::to_string(origin_.port()) +
        ", EXCLUDE 127.0.0.1, MAP * ~NOTFOUND";
    std::vector<std::string> command = {chromium,
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + File("profile"),
                                        "--proxy-pac-url=" + PacUrl(),
                                        resolver_rules};
    if (geteuid() == 0) command.push_back("--no-sandbox");  // the sandbox refuses to run as root
    command.push_back("--dump-dom");
    command.push_back(url);
    return RunBrowser("Chromium", command).out;
  }

  clienttests::DeadPort dead_;
  clienttests::LoopbackServer proxy_{"text/html", Page("the proxy")};
  clienttests::LoopbackServer origin_{"text/html", Page("the origin")};
};

TEST_F(Chromium, SkipsTheDeadProxyAndFetchesThroughTheLiveOne) {
  const std::string page = Browse("http://site.test/");
  EXPECT_NE(page.find("served by the proxy"), std::string::npos) << "Chromium printed:\n" << page;
  EXPECT_EQ(RequestsStartingWith(proxy_, "GET http://site.test/ HTTP/1.1").size(), 1u)
      << "the proxy was asked:\n"
      << RequestLines(proxy_);
  EXPECT_TRUE(origin_.Requests().empty()) << "the origin was asked:\n" << RequestLines(origin_);
}

TEST_F(Chromium, PlainHostNameGoesDirect) {
  const std::string page = Browse("http://intranet/");
  EXPECT_NE(page.find("served by the origin"), std::string::npos) << "Chromium printed:\n" << page;
  const std::vector<std::string> direct = RequestsStartingWith(origin_, "GET / HTTP/1.1");
  ASSERT_EQ(direct.size(), 1u) << "the origin was asked:\n" << RequestLines(origin_);
  EXPECT_NE(direct[0].find("\r\nHost: intranet\r\n"), std::string::npos) << direct[0];
  for (const std::string& head : proxy_.Requests()) {
    EXPECT_EQ(head.find("intranet"), std::string::npos) << "the proxy saw:\n" << head;
  }
}

}  // namespace
