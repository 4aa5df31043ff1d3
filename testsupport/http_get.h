// A plain HTTP/1.0 GET (libcurl) to a server on 127.0.0.1, for tests of what
// a web server or a proxy sends. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_HTTP_GET_H_
#define QUENVAR_TESTSUPPORT_HTTP_GET_H_

#include <string>
#include <utility>
#include <vector>

// The port helpers lived here once; callers that include this header for
// them still find them.
#include "testsupport/loopback_ports.h"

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

// What a GET sends beyond its request line, and how long it may take.
struct HttpRequest {
  // The Host field as the request gives it ("site.test" or
  // "site.test:8080"), though the connection still goes to 127.0.0.1; empty
  // for "127.0.0.1:PORT".
  std::string host;
  // Further header lines, each "Name: value", such as "If-Modified-Since:
  // Thu, 01 Jan 2026 00:00:00 GMT".
  std::vector<std::string> headers;
  int seconds = 10;  // for the whole exchange
};

// Asks 127.0.0.1:`port` for `path` ("GET path HTTP/1.0", Connection: close)
// and reads the response until the server closes, for at most `seconds`. A
// `path` that is a whole URL ("http://site.test/page") asks the server on
// `port` for it as a proxy.
HttpResponse HttpGet(int port, const std::string& path, int seconds = 10);

// The same, with the host name, header lines and time bound of `request`.
HttpResponse HttpGet(int port, const std::string& path, const HttpRequest& request);

// Asks the server that `url` names, by its address ("http://127.0.0.2:8080/
// page", "http://[::1]:8080/page"), straight and never through a proxy;
// `request.host` is ignored, since the URL names the host.
HttpResponse HttpGetUrl(const std::string& url, const HttpRequest& request = {});

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_HTTP_GET_H_
