// A test fixture for PAC clients that load the PAC file over HTTP: the
// program under test converts a list, with a common file, and nginx with the
// shipped snippet serves the PAC file. For clients that fetch pages through
// the list's proxies it also runs a site: the origin, a second nginx, and in
// front of it the proxy, tinyproxy, which hands every request on to the
// origin.
#ifndef QUENVAR_CLIENTTESTS_SERVED_PAC_H_
#define QUENVAR_CLIENTTESTS_SERVED_PAC_H_

#include <memory>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/loopback_ports.h"
#include "testsupport/nginx_server.h"
#include "testsupport/tinyproxy_server.h"

namespace clienttests {

// A common text that sends plain host names DIRECT.
inline constexpr char kPlainHostsDirect[] = "if (isPlainHostName(host)) return \"DIRECT\";\n";

// The list text "127.0.0.1:FIRST\n127.0.0.1:SECOND\n".
std::string LoopbackList(int first_port, int second_port);

// The requests of an nginx access log, one per line of it, each as its
// request line, a space and the status: "GET /proxy.pac HTTP/1.1 200".
std::vector<std::string> AccessLogRequests(const std::string& log);

// `lines`, one per line, or "(nothing)": for failure messages.
std::string Listed(const std::vector<std::string>& lines);

class ServedPacTest : public testsupport::CliTest {
 protected:
  // Moves the test, before it starts anything, into a network of its own
  // that has loopback alone (testsupport::EnterLoopbackOnlyNetwork), so that
  // `client` can reach nothing but the test's servers. Where that cannot be
  // done it prints a line that says so, and the test runs in the machine's
  // network.
  void IsolateNetwork(const std::string& client);

  // Writes proxies.txt with `list` and common.txt with `common`, converts
  // them into www/proxy.pac and has nginx serve the folder www, in place of
  // the server of an earlier call. Check with ASSERT_NO_FATAL_FAILURE: it
  // fails the test when any step does.
  void ServePac(const std::string& list, const std::string& common = kPlainHostsDirect);

  // The address of the served PAC file.
  std::string PacUrl() const;

  // Fails the test when `client` did not fetch the PAC file.
  void ExpectPacFetched(const std::string& client) const;

  // Starts the origin, serving the folder site, and the proxy in front of
  // it. The site holds page.html (SitePage()), whose picture seen.png a
  // browser fetches from http://127.0.0.1:ORIGIN/, straight from the origin
  // (no browser sends 127.0.0.1 to a proxy): a fetch that only a browser
  // that got and read the page makes. Check with ASSERT_NO_FATAL_FAILURE.
  void StartSite();

  // The bytes of page.html.
  std::string SitePage() const;

  // What the origin was asked for `path`, as AccessLogRequests gives it.
  std::vector<std::string> OriginRequestsFor(const std::string& path) const;

  // Fails the test unless the proxy was sent one request for
  // http://site.test`path` and the origin served `path` once, to the proxy:
  // a request through a proxy names the whole URL.
  void ExpectFetchedThroughTheProxy(const std::string& path) const;

  // Fails the test unless the origin served `path` once, asked for it
  // directly, and the proxy was sent nothing that names `host`. (Browsers
  // send their own background requests to the proxy the PAC file names;
  // the proxy hands them to the origin as well.)
  void ExpectFetchedDirect(const std::string& host, const std::string& path) const;

  // Runs the browser `name` by `command` (settings of the form NAME=VALUE
  // first, then the browser and its words) with HOME and the XDG folders in
  // the scratch folder, in a process group of its own that is killed at the
  // end, for at most 90 s. Fails the test when the browser does not finish,
  // exits with other than 0, or did not fetch the PAC file.
  testsupport::ProgramResult RunBrowser(const std::string& name,
                                        const std::vector<std::string>& command);

  std::unique_ptr<testsupport::NginxServer> pac_server_;
  int pac_servers_ = 0;
  // Listed before the proxy: a port that refuses every connection. Bound in
  // StartSite, in the network the test runs in, so no server there gets it.
  std::unique_ptr<testsupport::ClosedPort> dead_;
  std::unique_ptr<testsupport::NginxServer> origin_;
  std::unique_ptr<testsupport::TinyproxyServer> proxy_;
};

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_SERVED_PAC_H_
