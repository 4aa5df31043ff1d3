// Finding the PAC clients the tests drive, and reading what they print.
#ifndef QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_
#define QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_

#include <string>
#include <vector>

#include "testsupport/run_program.h"

namespace clienttests {

// The full name of the executable `program` on PATH, or the empty text.
using testsupport::FindOnPath;

// The test failure text for a client that is not installed.
std::string MissingClient(const std::string& program, const std::string& package);

// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// The command that starts headless Chromium at `chromium` with a fresh
// profile in `profile`, taking its proxies from `pac_url` and looking up
// names by `resolver_rules` (Chromium's --host-resolver-rules), with its
// background services off. The caller adds what Chromium is to do.
std::vector<std::string> ChromiumCommand(const std::string& chromium, const std::string& profile,
                                         const std::string& pac_url,
                                         const std::string& resolver_rules);

// A Firefox user.js that takes the proxies from `pac_url`, never fails over
// to DIRECT (which would hide a list that did not work), and keeps Firefox
// from reaching out by itself: every name resolves to 127.0.0.1, without DNS
// over HTTPS or IPv6.
std::string FirefoxPacPrefs(const std::string& pac_url);

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_
