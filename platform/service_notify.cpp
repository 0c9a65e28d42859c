// The service manager's notify protocol: one datagram of "NAME=value" lines to
// the Unix socket named by NOTIFY_SOCKET ('@' at its start means the abstract
// namespace).
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

bool service_notify(const char* state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !path[0]) return true;
  size_t n = std::strlen(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((path[0] != '/' && path[0] != '@') || n >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, n);
  if (path[0] == '@') address.sun_path[0] = 0;
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  size_t size = std::strlen(state);
  bool sent = sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length) ==
              static_cast<ssize_t>(size);
  close(fd);
  return sent;
}
