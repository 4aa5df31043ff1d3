// The test HTTP client against a server that answers one request with bytes
// the test chooses, and keeps the request it was sent.
#include "testsupport/http_get.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

namespace {

// Listens on a free port of 127.0.0.1 and answers the first request with
// `answer`, then closes; `request()` is what it was sent, once Join returns.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Answer(); });
  }
  ~OneAnswerServer() {
    Join();
    if (listener_ >= 0) close(listener_);
  }

  int port() const { return port_; }
  const std::string& request() {
    Join();
    return request_;
  }

 private:
  void Answer() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char block[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, block, sizeof block, 0);
      if (got <= 0) break;
      request_.append(block, static_cast<std::size_t>(got));
    }
    if (send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL) < 0) request_ += "(no send)";
    close(connection);
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  std::string answer_;
  std::string request_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpGet, SendsTheHostNameAndHeaderLinesAsked) {
  OneAnswerServer server("HTTP/1.0 304 Not Modified\r\nETag: \"a\"\r\n\r\n");
  ASSERT_NE(server.port(), 0);
  testsupport::HttpRequest request;
  request.host = "wpad.example.org";
  request.headers = {"If-Modified-Since: Thu, 01 Jan 2026 00:00:00 GMT"};
  const testsupport::HttpResponse response =
      testsupport::HttpGet(server.port(), "/proxy.pac", request);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 304);
  EXPECT_EQ(response.Header("etag"), "\"a\"");
  const std::string& sent = server.request();
  EXPECT_EQ(sent.compare(0, 25, "GET /proxy.pac HTTP/1.0\r\n"), 0) << sent;
  EXPECT_NE(sent.find("\r\nHost: wpad.example.org\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Host: 127.0.0.1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nIf-Modified-Since: Thu, 01 Jan 2026 00:00:00 GMT\r\n"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("\r\nConnection: close\r\n"), std::string::npos) << sent;
}

TEST(HttpGet, BodyShorterThanItsLengthIsAnError) {
  OneAnswerServer server("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nfive.");
  ASSERT_NE(server.port(), 0);
  const testsupport::HttpResponse response = testsupport::HttpGet(server.port(), "/");
  EXPECT_NE(response.error, "");
  EXPECT_EQ(response.body, "five.");
}

TEST(HttpGet, WholeUrlGoesToTheServerAsItsProxy) {
  OneAnswerServer proxy("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\npage");
  ASSERT_NE(proxy.port(), 0);
  const testsupport::HttpResponse response =
      testsupport::HttpGet(proxy.port(), "http://site.test/page.html");
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.body, "page");
  EXPECT_EQ(proxy.request().compare(0, 40, "GET http://site.test/page.html HTTP/1.0\r"), 0)
      << proxy.request();
}

}  // namespace
