// Real tinyproxy for tests, as the forward proxy that PAC clients are sent
// to: started in the foreground (tinyproxy -d) as a child process on a free
// port of 127.0.0.1, with its configuration and log in a scratch folder of
// its own, and bounded in time. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_TINYPROXY_SERVER_H_
#define QUENVAR_TESTSUPPORT_TINYPROXY_SERVER_H_

#include <string>
#include <vector>

#include "testsupport/server_process.h"

namespace testsupport {

class TinyproxyServer {
 public:
  // Starts tinyproxy, open to 127.0.0.1 only, which hands every request on
  // to the HTTP server at 127.0.0.1:`origin_port` as its upstream proxy: so
  // it looks up no names, and that server answers for whatever host a URL
  // names (nginx takes such requests). Configuration and log go into
  // `scratch_dir`, which is made when missing. Returns once tinyproxy
  // accepts connections, or after at most 10 s with an error; tinyproxy
  // ends by itself after `lifetime_seconds`. Check ok() (and error()).
  // tinyproxy is stopped (SIGTERM, then SIGKILL after 5 s) when the object
  // goes.
  TinyproxyServer(const std::string& scratch_dir, int origin_port, int lifetime_seconds = 300);

  // True when tinyproxy runs and accepts connections.
  bool ok() const { return process_.ok(); }
  // Why it did not start, with what tinyproxy said; empty when ok().
  const std::string& error() const { return process_.error(); }
  // The port it listens on at 127.0.0.1; 0 when it did not start.
  int port() const { return process_.port(); }
  // The log's text so far.
  std::string Log() const;
  // The request lines it was sent so far, in order, as its log gives them
  // ("GET http://site.test/ HTTP/1.1").
  std::vector<std::string> Requests() const;

 private:
  std::string scratch_;
  ServerProcess process_;
};

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_TINYPROXY_SERVER_H_
