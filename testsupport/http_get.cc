#include "testsupport/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A TCP socket connected to 127.0.0.1:`port`, or -1 with the reason in `error`.
int Connect(int port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP socket bound to 127.0.0.1 at a port the kernel picks, and the port;
// -1 when none could be had.
int BindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return false;
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

// Everything the peer sends until it closes; false on an error or when the
// deadline passes first.
bool ReceiveAll(int fd, std::string& bytes, std::chrono::steady_clock::time_point deadline) {
  char block[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait_for{fd, POLLIN, 0};
    if (poll(&wait_for, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = recv(fd, block, sizeof block, 0);
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

// Splits `raw` into status, header fields and body; false when it is no
// HTTP response.
bool Parse(const std::string& raw, HttpResponse& response) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const std::string head = raw.substr(0, head_end);
  response.body = raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  if (status_line.compare(0, 5, "HTTP/") != 0 || status_line.size() < 12) return false;
  response.status = std::atoi(status_line.c_str() + status_line.find(' ') + 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    response.headers.emplace_back(line.substr(0, colon),
                                  value == std::string::npos ? "" : line.substr(value));
  }
  return response.status != 0;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (Lower(field) == Lower(name)) return value;
  }
  return {};
}

HttpResponse HttpGet(int port, const std::string& path, int seconds) {
  HttpResponse response;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const int fd = Connect(port, response.error);
  if (fd < 0) return response;
  const std::string request = "GET " + path +
                              " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string raw;
  if (!SendAll(fd, request)) {
    response.error = "the request could not be sent";
  } else if (!ReceiveAll(fd, raw, deadline)) {
    response.error = "no whole response within " + std::to_string(seconds) + " s";
  } else if (!Parse(raw, response)) {
    response.error = "not an HTTP response: " + raw.substr(0, 200);
  } else {
    const std::string length = response.Header("Content-Length");
    if (!length.empty() && std::to_string(response.body.size()) != length) {
      response.error = "Content-Length " + length + " but " + std::to_string(response.body.size()) +
                       " bytes of body";
    }
  }
  close(fd);
  return response;
}

bool AcceptsConnections(int port) {
  std::string ignored;
  const int fd = Connect(port, ignored);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int FreeLoopbackPort() {
  int port = 0;
  const int fd = BindLoopback(port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

ClosedPort::ClosedPort() {
  socket_ = BindLoopback(port_);
  if (socket_ < 0) port_ = 0;
}

ClosedPort::~ClosedPort() {
  if (socket_ >= 0) close(socket_);
}

}  // namespace testsupport
