// Has headless Firefox ESR, with its own script engine and its own failover,
// load a PAC file made by the built program from a loopback server and open
// pages through it. Every server is on 127.0.0.1, every name the browser
// looks up resolves to 127.0.0.1, and its background services are off, so
// nothing leaves this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/loopback_server.h"
#include "clienttests/served_pac.h"

namespace {

using clienttests::RequestLines;
using clienttests::RequestsStartingWith;

// A page that says which server sent it and has the browser fetch
// http://127.0.0.1:WITNESS/NAME, straight from the witness server (the
// browser never sends 127.0.0.1 to a proxy): a fetch that only a browser
// that got and read this page makes.
std::string WitnessedPage(const std::string& name, int witness_port) {
  return "<html><body><p>served by " + name +
         "</p><img src=\"http://127.0.0.1:" + std::to_string(witness_port) + "/" + name +
         "\"></body></html>";
}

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

// The PAC file lists a port with nothing listening first and the stand-in
// proxy second, and its common file sends plain host names DIRECT.
class Firefox : public clienttests::ServedPacTest {
 protected:
  void SetUp() override {
    ASSERT_NE(dead_.port(), 0);
    ASSERT_NE(witness_.port(), 0);
    ASSERT_NE(proxy_.port(), 0);
    ASSERT_NE(origin_.port(), 0);
    ASSERT_NO_FATAL_FAILURE(ServePac(clienttests::LoopbackList(dead_.port(), proxy_.port())));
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

  clienttests::DeadPort dead_;
  clienttests::LoopbackServer witness_{"text/plain", "seen"};
  clienttests::LoopbackServer proxy_{"text/html", WitnessedPage("the-proxy", witness_.port())};
  clienttests::LoopbackServer origin_{"text/html", WitnessedPage("the-origin", witness_.port())};
};

TEST_F(Firefox, SkipsTheDeadProxyAndFetchesThroughTheLiveOne) {
  Browse("http://site.test/");
  EXPECT_EQ(RequestsStartingWith(proxy_, "GET http://site.test/ HTTP/1.1").size(), 1u)
      << "the proxy was asked:\n"
      << RequestLines(proxy_);
  EXPECT_EQ(RequestsStartingWith(witness_, "GET /the-proxy HTTP/1.1").size(), 1u)
      << "Firefox did not show the proxy's page; the witness was asked:\n"
      << RequestLines(witness_);
  EXPECT_TRUE(origin_.Requests().empty()) << "the origin was asked:\n" << RequestLines(origin_);
}

TEST_F(Firefox, PlainHostNameGoesDirect) {
  // "intranet" resolves to 127.0.0.1 like every other name; the port is the
  // origin's.
  const std::string host = "intranet:" + std::to_string(origin_.port());
  Browse("http://" + host + "/");
  const std::vector<std::string> direct = RequestsStartingWith(origin_, "GET / HTTP/1.1");
  ASSERT_EQ(direct.size(), 1u) << "the origin was asked:\n" << RequestLines(origin_);
  EXPECT_NE(direct[0].find("\r\nHost: " + host + "\r\n"), std::string::npos) << direct[0];
  EXPECT_EQ(RequestsStartingWith(witness_, "GET /the-origin HTTP/1.1").size(), 1u)
      << "Firefox did not show the origin's page; the witness was asked:\n"
      << RequestLines(witness_);
  for (const std::string& head : proxy_.Requests()) {
    EXPECT_EQ(head.find("intranet"), std::string::npos) << "the proxy saw:\n" << head;
  }
}

}  // namespace
