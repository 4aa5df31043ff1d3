// Reads what the PAC clients print and log into readings, in the notation
// of the answer table (answer_table.h): the entries each client tried, in
// order, up to its first DIRECT.
#ifndef QUENVAR_CLIENTTESTS_CLIENT_LOGS_H_
#define QUENVAR_CLIENTTESTS_CLIENT_LOGS_H_

#include <map>
#include <string>
#include <vector>

namespace clienttests {

// From Chromium's net log, the proxy list it resolved first for each host
// (requests for http://HOST/), in its own notation. Where the script failed
// there is no list, and the first connection is direct: "DIRECT".
std::map<std::string, std::string> ChromiumProxyLists(const std::string& net_log);

// The reading of one of those lists: Chromium's own entries ("PROXY h:p",
// "SOCKS h:p" for SOCKS version 4, "DIRECT") separated by ";".
std::string ChromiumReading(const std::string& proxy_list);

// What Firefox tried, from its proxy log: every proxy it gave up
// ("DisableProxy TYPE HOST:PORT SECONDS") and DIRECT when it failed over to
// it, in order, each once.
std::string FirefoxReading(const std::string& log);

// The readings of pac_client.js's "attempts" output, one per "url" line.
std::vector<std::string> NodeReadings(const std::string& out);

// The reading of a line of libproxy's `proxy` tool, its proxy URLs
// separated by spaces.
std::string LibproxyReading(const std::string& line);

// The reading of WinHTTP's proxy list as the probe prints it: "HOST[:PORT]"
// entries separated by ";" or spaces (tabs stay in the entry they are in),
// every one a plain HTTP proxy, 80 its port when it names none.
std::string WinHttpReading(const std::vector<std::string>& lines);

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_CLIENT_LOGS_H_
