// Real nginx for tests, serving a folder with the shipped snippet
// examples/nginx/quenvar.conf (its PAC file from that folder too): started in the foreground as a
// child process on a free port of 127.0.0.1, with its configuration, pid, temporary files and logs
// in a scratch folder of its own. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_NGINX_SERVER_H_
#define QUENVAR_TESTSUPPORT_NGINX_SERVER_H_

#include <functional>
#include <string>

#include "testsupport/server_process.h"

namespace testsupport {

// Where the configuration includes the snippet. nginx allows its locations
// inside a server block only, so both are server blocks of the http block.
enum class NginxPlacement {
  // The server of a site that serves other files too, with a location of
  // its own for names ending in .pac or .dat. Both placements give files
  // types by name extension (.html, and .pac as text/plain), others
  // application/octet-stream.
  kSiteServer,
  // A server of its own for the PAC file, as the snippet's comment shows.
  kOwnServer,
};

// Writes the shipped snippet into `scratch_dir`, made when missing, with
// `pac_dir` as the folder it serves the PAC file from in place of
// /var/lib/quenvar, and returns the copy's name; "" when the snippet has no
// such root line, which fails the start of an nginx that includes it.
std::string SnippetServing(const std::string& scratch_dir, const std::string& pac_dir);

class NginxServer {
 public:
  // Starts nginx serving `root_dir` with the shipped snippet; configuration,
  // logs and temporary files go into `scratch_dir`, which is made when
  // missing. Returns once nginx accepts connections, or after at most 10 s
  // with an error. Check ok() (and error()) before use. nginx is stopped
  // (SIGQUIT, then SIGKILL to its process group after 5 s) when the object
  // goes.
  NginxServer(const std::string& scratch_dir, const std::string& root_dir,
              NginxPlacement placement = NginxPlacement::kSiteServer);

  // The same with the server blocks that `servers` gives for the port
  // nginx is to listen on, as they stand in the http block.
  NginxServer(const std::string& scratch_dir, const std::function<std::string(int port)>& servers);

  // True when nginx runs and accepts connections.
  bool ok() const { return process_.ok(); }
  // Why it did not start, with what nginx logged; empty when ok().
  const std::string& error() const { return process_.error(); }
  // The port it listens on at 127.0.0.1; 0 when it did not start.
  int port() const { return process_.port(); }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path) const;
  // The access log's text (one line a request, nginx's combined format),
  // with a line for every request that nginx has answered so far.
  std::string AccessLog() const;

 private:
  std::string scratch_;
  ServerProcess process_;
  mutable int log_marks_ = 0;
};

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_NGINX_SERVER_H_
