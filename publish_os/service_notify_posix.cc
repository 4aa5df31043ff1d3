// The notify datagram on POSIX, written here so that the program links
// nothing but libc.
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/file.h"
#include "publish_os/service_notify.h"

namespace publish_os {

bool NotifyService(const std::string& state) {
  const char* socket_name = getenv("NOTIFY_SOCKET");
  if (socket_name == nullptr || *socket_name == '\0') return true;
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socket_name);
  // A name that starts with "@" is in the abstract namespace, where its
  // first byte is NUL. Anything else but a path is no socket for us.
  if ((socket_name[0] != '/' && socket_name[0] != '@') || length >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, socket_name, length);
  if (socket_name[0] == '@') address.sun_path[0] = '\0';
  platform::File socket_file(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket_file.is_open()) return false;
  const socklen_t size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length);
  const ssize_t sent = sendto(socket_file.get(), state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const struct sockaddr*>(&address), size);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace publish_os
