#include "clienttests/client_tools.h"

#include <unistd.h>

#include <initializer_list>
#include <sstream>

namespace clienttests {

std::string MissingClient(const std::string& program, const std::string& package) {
  return program + " was not found on PATH: install the Debian package " + package +
         " (bash tools/test.sh does so when run as root)";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ChromiumCommand(const std::string& chromium, const std::string& profile,
                                         const std::string& pac_url,
                                         const std::string& resolver_rules) {
  std::vector<std::string> command = {chromium,
                                      "--headless",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + profile,
                                      "--proxy-pac-url=" + pac_url,
                                      "--host-resolver-rules=" + resolver_rules};
  if (geteuid() == 0) command.push_back("--no-sandbox");  // the sandbox refuses to run as root
  return command;
}

namespace {

// One Firefox preference for user.js.
std::string Pref(const std::string& name, const std::string& value) {
  return "user_pref(\"" + name + "\", " + value + ");\n";
}
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string FirefoxPacPrefs(const std::string& pac_url) {
  std::string prefs;
  // Telemetry, updates, captive-portal and connectivity checks, safe
  // browsing, remote settings, region and location lookups.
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
  prefs += Pref("network.proxy.type", "2");
  prefs += Pref("network.proxy.autoconfig_url", Quoted(pac_url));
  prefs += Pref("network.proxy.failover_direct", "false");
  prefs += Pref("network.proxy.allow_hijacking_localhost", "false");
  return prefs;
}

}  // namespace clienttests
