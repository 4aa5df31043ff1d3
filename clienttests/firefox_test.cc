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

// One Firefox preference for user.js.
std::string Pref(const std::string& name, const std::string& value) {
  return "user_pref(\"" + name + "\", " + value + ");\n";
}
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Preferences that keep Firefox from reaching out by itself: telemetry,
// updates, captive-portal and connectivity checks, safe browsing, remote
// settings, region and location lookups; and, should anything be left,
// every name resolves to 127.0.0.1, without DNS over HTTPS or IPv6.
std::string QuietPrefs() {
  std::string prefs;
  for (const char* off :
       {"toolkit.telemetry.enabled", "toolkit.telemetry.unified",
        "toolkit.telemetry.archive.enabled", "datareporting.healthreport.uploadEnabled",
        "datareporting.policy.dataSubmissionEnabled", "app.update.auto",
        "extensions.update.enabled", "extensions.systemAddon.update.enabled",
        "extensions.getAddons.cache.enabled", "browser.search.update",
        "network.captive-portal-service.enabled", "network.connectivity-service.enabled",
        "browser.safebrowsing.malware.enabled", "browser.safebrowsing.phishing.enabled",
        "browser.safebrowsing.downloads.enabled", "browser.safebrowsing.downloads.remote.enabled",
        "browser.region.update.enabled", "browser.shell.checkDefaultBrowser",
        "network.prefetch-next"}) {
    prefs += Pref(off, "false");
  }
  for (const char* empty : {"toolkit.telemetry.server", "browser.region.network.url",
                            "geo.provider.network.url", "media.gmp-manager.url"}) {
    prefs += Pref(empty, Quoted(""));
  }
  prefs += Pref("app.update.disabledForTesting", "true");
  // Taken only with MOZ_REMOTE_SETTINGS_DEVTOOLS=1 in the environment.
  prefs += Pref("services.settings.server", Quoted("data:,#remote-settings-off/v1"));
  prefs += Pref("browser.startup.homepage_override.mstone", Quoted("ignore"));
  prefs += Pref("network.dns.forceResolve", Quoted("127.0.0.1"));
  prefs += Pref("network.trr.mode", "5");
  prefs += Pref("network.dns.disableIPv6", "true");
  prefs += Pref("network.dns.disablePrefetch", "true");
  prefs += Pref("network.http.speculative-parallel-limit", "0");
  return prefs;
}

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
    Write("profile/user.js", QuietPrefs() + Pref("network.proxy.type", "2") +
                                 Pref("network.proxy.autoconfig_url", Quoted(PacUrl())) +
                                 // Failing over to DIRECT when every proxy fails would hide a
                                 // list that did not work.
                                 Pref("network.proxy.failover_direct", "false") +
                                 Pref("network.proxy.allow_hijacking_localhost", "false"));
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
