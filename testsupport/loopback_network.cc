#include "testsupport/loopback_network.h"

#ifdef __linux__
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace testsupport {

#ifdef __linux__
namespace {

std::string Failed(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Sets the loopback interface of the current namespace up (a new namespace
// has it down); the empty text on success.
std::string RaiseLoopback() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = Failed("ioctl SIOCGIFFLAGS lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = Failed("ioctl SIOCSIFFLAGS lo");
  }
  close(fd);
  return failure;
}

}  // namespace

std::string EnterLoopbackOnlyNetwork() {
  static bool entered = false;
  if (entered) return {};
  // The way back, should the loopback interface not come up.
  const int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original < 0) return Failed("open /proc/self/ns/net");
  // unshare moves the calling thread; the tests call it from their only one,
  // before they start anything.
  std::string failure;
  if (unshare(CLONE_NEWNET) != 0) {
    failure = Failed("unshare(CLONE_NEWNET)") + (geteuid() != 0 ? " (needs root)" : "");
  } else {
    failure = RaiseLoopback();
    if (!failure.empty() && setns(original, CLONE_NEWNET) != 0) {
      failure += "; and back to the machine's network: " + Failed("setns");
    }
  }
  close(original);
  entered = failure.empty();
  return failure;
}
#else
std::string EnterLoopbackOnlyNetwork() { return "network namespaces are Linux only"; }
#endif

}  // namespace testsupport
