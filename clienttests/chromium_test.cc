// Has headless Chromium load a PAC file made by the built program from nginx
// and fetch pages through it, by way of tinyproxy. The test runs in a network
// of its own with loopback alone where it can, every server is on 127.0.0.1,
// and the browser's name lookups are pinned, so nothing leaves this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/served_pac.h"

namespace {

// The PAC file lists a port that refuses connections first and the proxy
// second, and its common file sends plain host names DIRECT.
class Chromium : public clienttests::ServedPacTest {
 protected:
  void SetUp() override {
    IsolateNetwork("Chromium");
    ASSERT_NO_FATAL_FAILURE(StartSite());
    ASSERT_NO_FATAL_FAILURE(ServePac(clienttests::LoopbackList(dead_->port(), proxy_->port())));
  }

  // Runs headless Chromium on `url` with a fresh profile and returns the page
  // it printed. Fails the test when Chromium is missing or does not finish.
  std::string Browse(const std::string& url) {
    const std::string chromium = clienttests::FindOnPath("chromium");
    if (chromium.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("chromium", "chromium");
      return {};
    }
    // The plain host name leads to the origin; every other name but
    // 127.0.0.1 is unknown, so a request that does not go the way the PAC
    // file says fails instead of leaving this machine.
    const std::string resolver_rules = "MAP intranet 127.0.0.1:" + std::to_string(origin_->port()) +
                                       ", EXCLUDE 127.0.0.1, MAP * ~NOTFOUND";
    std::vector<std::string> command =
        clienttests::ChromiumCommand(chromium, File("profile"), PacUrl(), resolver_rules);
    command.push_back("--dump-dom");
    command.push_back(url);
    return RunBrowser("Chromium", command).out;
  }
};

TEST_F(Chromium, SkipsTheDeadProxyAndFetchesThroughTheLiveOne) {
  const std::string page = Browse("http://site.test/page.html");
  EXPECT_NE(page.find("the page of the origin"), std::string::npos) << "Chromium printed:\n"
                                                                    << page;
  ExpectFetchedThroughTheProxy("/page.html");
}

TEST_F(Chromium, PlainHostNameGoesDirect) {
  const std::string page = Browse("http://intranet/page.html");
  EXPECT_NE(page.find("the page of the origin"), std::string::npos) << "Chromium printed:\n"
                                                                    << page;
  ExpectFetchedDirect("intranet", "/page.html");
}

}  // namespace
