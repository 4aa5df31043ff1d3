// Small HTTP servers on 127.0.0.1 for tests that drive real PAC clients: each
// answers every request with one fixed response and keeps what it was asked.
#ifndef QUENVAR_CLIENTTESTS_LOOPBACK_SERVER_H_
#define QUENVAR_CLIENTTESTS_LOOPBACK_SERVER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttests {

// Listens on 127.0.0.1 at a port the kernel picks. Each connection gets one
// response ("Connection: close") once its request head has arrived. The server
// stops when the object goes, or by itself after `lifetime_seconds`.
class LoopbackServer {
 public:
  LoopbackServer(std::string content_type, std::string body, int lifetime_seconds = 120);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The port it listens on; 0 when it could not start listening.
  int port() const { return port_; }
  // The request heads (request line and header lines) received so far.
  std::vector<std::string> Requests() const;

 private:
  void AcceptUntilStopped(int lifetime_seconds);
  void Answer(int connection);

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> answerers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses every connection: it is bound, so no one
// else can take it while the object lives, but nothing listens on it.
class DeadPort {
 public:
  DeadPort();
  ~DeadPort();
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;

  // The port; 0 when none could be bound.
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// The request heads of `server` that begin with `start`.
std::vector<std::string> RequestsStartingWith(const LoopbackServer& server,
                                              const std::string& start);

// The request lines of everything `server` was asked, one per line, or
// "(nothing)": for failure messages.
std::string RequestLines(const LoopbackServer& server);

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_LOOPBACK_SERVER_H_
