// Has headless Firefox ESR, with its own script engine and its own failover,
// load a PAC file made by the built program from nginx and open pages
// through it, by way of tinyproxy. The test runs in a network of its own with
// loopback alone where it can, every server is on 127.0.0.1, every name the
// browser looks up resolves to 127.0.0.1, and its background services are
// off, so nothing leaves this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/served_pac.h"

namespace {

// The PAC file lists a port that refuses connections first and the proxy
// second, and its common file sends plain host names DIRECT.
class Firefox : public clienttests::ServedPacTest {
 protected:
  void SetUp() override {
    IsolateNetwork("Firefox");
    ASSERT_NO_FATAL_FAILURE(StartSite());
    ASSERT_NO_FATAL_FAILURE(ServePac(clienttests::LoopbackList(dead_->port(), proxy_->port())));
  }

  // Has headless Firefox open `url` with a fresh profile that takes its
  // proxies from the PAC file, and waits until the page has loaded (it
  // takes a screenshot of it). Fails the test when Firefox is missing or
  // does not finish; the browser's whole process group is killed at the end.
  void Browse(const std::string& url) {
    const std::string firefox = clienttests::FindOnPath("firefox-esr");
    if (firefox.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("firefox-esr", "firefox-esr");
      return;
    }
    MakeFolder("profile");
    Write("profile/user.js", clienttests::FirefoxPacPrefs(PacUrl()));
    const testsupport::ProgramResult result =
        RunBrowser("Firefox", {"MOZ_CRASHREPORTER_DISABLE=1", "MOZ_REMOTE_SETTINGS_DEVTOOLS=1",
                               firefox, "--headless", "--no-remote", "--profile", File("profile"),
                               "--screenshot", File("page.png"), url});
    EXPECT_TRUE(Exists("page.png")) << "Firefox took no screenshot:\n" << result.err;
  }
};

// The picture of the page, fetched straight from the origin.
const std::vector<std::string> kPictureSeen = {"GET /seen.png HTTP/1.1 200"};

TEST_F(Firefox, SkipsTheDeadProxyAndFetchesThroughTheLiveOne) {
  Browse("http://site.test/page.html");
  ExpectFetchedThroughTheProxy("/page.html");
  EXPECT_EQ(OriginRequestsFor("/seen.png"), kPictureSeen) << "Firefox did not show the page";
}

TEST_F(Firefox, PlainHostNameGoesDirect) {
  // "intranet" resolves to 127.0.0.1 like every other name; the port is the
  // origin's.
  Browse("http://intranet:" + std::to_string(origin_->port()) + "/page.html");
  ExpectFetchedDirect("intranet", "/page.html");
  EXPECT_EQ(OriginRequestsFor("/seen.png"), kPictureSeen) << "Firefox did not show the page";
}

}  // namespace
