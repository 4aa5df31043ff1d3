#include "clienttests/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace clienttests {
namespace {

constexpr int kPollMilliseconds = 100;
constexpr int kRequestSeconds = 5;
constexpr std::size_t kMaxHead = 16384;

// A TCP socket bound to 127.0.0.1 at a kernel-chosen port; -1 on failure.
int BindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Reads until the blank line that ends a request head, the size limit, the
// peer's end or the deadline, whichever comes first.
std::string ReadHead(int connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRequestSeconds);
  std::string head;
  char block[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait_for{connection, POLLIN, 0};
    if (poll(&wait_for, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = recv(connection, block, sizeof block, 0);
    if (got <= 0) break;
    head.append(block, static_cast<std::size_t>(got));
  }
  const std::size_t end = head.find("\r\n\r\n");
  return end == std::string::npos ? head : head.substr(0, end);
}

// Sends all of `bytes`; gives up when the peer has gone.
void SendAll(int connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(std::string content_type, std::string body, int lifetime_seconds)
    : response_("HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body) {
  listener_ = BindLoopback(port_);
  if (listener_ >= 0 && listen(listener_, 16) != 0) {
    close(listener_);
    listener_ = -1;
  }
  if (listener_ < 0) {
    port_ = 0;
    return;
  }
  acceptor_ = std::thread(&LoopbackServer::AcceptUntilStopped, this, lifetime_seconds);
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no answerer is added from here on.
  for (std::thread& answerer : answerers_) answerer.join();
  if (listener_ >= 0) close(listener_);
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackServer::AcceptUntilStopped(int lifetime_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime_seconds);
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    pollfd wait_for{listener_, POLLIN, 0};
    if (poll(&wait_for, 1, kPollMilliseconds) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // One thread per connection, so a client that opens a connection and
    // sends nothing on it holds up no other request.
    std::lock_guard<std::mutex> lock(mutex_);
    answerers_.emplace_back(&LoopbackServer::Answer, this, connection);
  }
}

void LoopbackServer::Answer(int connection) {
  const std::string head = ReadHead(connection);
  if (!head.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head);
    }
    SendAll(connection, response_);
  }
  close(connection);
}

DeadPort::DeadPort() {
  socket_ = BindLoopback(port_);
  if (socket_ < 0) port_ = 0;
}

DeadPort::~DeadPort() {
  if (socket_ >= 0) close(socket_);
}

std::vector<std::string> RequestsStartingWith(const LoopbackServer& server,
                                              const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& head : server.Requests()) {
    if (head.compare(0, start.size(), start) == 0) found.push_back(head);
  }
  return found;
}

std::string RequestLines(const LoopbackServer& server) {
  std::string all;
  for (const std::string& head : server.Requests()) all += head.substr(0, head.find('\r')) + "\n";
  return all.empty() ? "(nothing)\n" : all;
}

}  // namespace clienttests
