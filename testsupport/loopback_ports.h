// Ports on 127.0.0.1 for tests that start servers: whether one is taken,
// one that is free, and one that refuses every connection. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_LOOPBACK_PORTS_H_
#define QUENVAR_TESTSUPPORT_LOOPBACK_PORTS_H_

namespace testsupport {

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

#endif  // QUENVAR_TESTSUPPORT_LOOPBACK_PORTS_H_
