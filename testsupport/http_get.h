// A plain HTTP/1.0 GET to a server on 127.0.0.1, for tests of what a web
// server sends. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_HTTP_GET_H_
#define QUENVAR_TESTSUPPORT_HTTP_GET_H_

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpResponse {
  // Empty when a whole response arrived: a status line, the header, and a
  // body as long as its Content-Length (when there is one) before the close.
  std::string error;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header field named `name` (in any letter case),
  // or the empty text when there is none.
  std::string Header(const std::string& name) const;
};

// Asks 127.0.0.1:`port` for `path` ("GET path HTTP/1.0", Connection: close)
// and reads the response until the server closes, for at most `seconds`.
HttpResponse HttpGet(int port, const std::string& path, int seconds = 10);

// True when something accepts a TCP connection on 127.0.0.1:`port` now.
bool AcceptsConnections(int port);

// A port on 127.0.0.1 that was free a moment ago (bound, then released), or
// 0 when none could be had. Someone else may take it in between: a server
// started on it has to be ready to try another.
int FreeLoopbackPort();

// A port on 127.0.0.1 that refuses every connection: it is bound, so no one
// else can take it while the object lives, but nothing listens on it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  // The port; 0 when none could be bound.
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_HTTP_GET_H_
