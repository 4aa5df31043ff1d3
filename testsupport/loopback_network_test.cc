// The network a client test gets: loopback reaches this process's servers,
// and an address outside the machine fails at once, without a try.
#include "testsupport/loopback_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/loopback_ports.h"

namespace {

std::vector<std::string> InterfaceNames() {
  std::vector<std::string> names;
  struct if_nameindex* all = if_nameindex();
  for (struct if_nameindex* each = all; each != nullptr && each->if_index != 0; ++each) {
    names.push_back(each->if_name);
  }
  if (all != nullptr) if_freenameindex(all);
  return names;
}

// A socket that listens on 127.0.0.1 at a port the kernel picks, and the
// port; -1 on failure.
int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The error of a connection to `address`:80 begun without waiting: 0 when
// it is made or under way, as it is to an address that has a route.
int ConnectError(const char* address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  inet_pton(AF_INET, address, &target.sin_addr);
  const int error =
      connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 || errno == EINPROGRESS
          ? 0
          : errno;
  close(fd);
  return error;
}

TEST(LoopbackOnlyNetwork, ReachesLoopbackAndNothingOutside) {
  const std::string failure = testsupport::EnterLoopbackOnlyNetwork();
  if (!failure.empty()) GTEST_SKIP() << "no network of its own: " << failure;
  EXPECT_EQ(InterfaceNames(), std::vector<std::string>{"lo"});
  int port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  EXPECT_TRUE(testsupport::AcceptsConnections(port));
  // A second call keeps the network it is in, and the listener with it.
  EXPECT_EQ(testsupport::EnterLoopbackOnlyNetwork(), "");
  EXPECT_TRUE(testsupport::AcceptsConnections(port));
  close(listener);
  // A documentation address, which no host has.
  EXPECT_EQ(ConnectError("192.0.2.1"), ENETUNREACH);
}

}  // namespace
