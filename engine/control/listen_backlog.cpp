/*
 * Scans the process's open descriptors under /proc/self/fd for the IPv4 socket listening on a
 * given port and calls listen again on it with SOMAXCONN. is_listener_on filters each descriptor,
 * so files, the directory's own descriptor and sockets on other ports are passed over.
 */
#include "engine/control/listen_backlog.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace quorvane::control {

namespace {

bool is_listener_on(int fd, int port) {
  int accepting = 0;
  socklen_t length = sizeof(accepting);
  // SO_ACCEPTCONN is nonzero only for a socket in the listening state; a descriptor that is not a
  // socket fails getsockopt and is skipped.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting) {
    return false;
  }
  sockaddr_in address{};
  socklen_t address_length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0) return false;
  return address.sin_family == AF_INET && ntohs(address.sin_port) == port;
}

}  // namespace

bool widen_listen_backlog(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool widened = false;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Names that are not wholly digits, such as "." and "..", are skipped.
    if (end == entry->d_name || *end != '\0') continue;
    if (is_listener_on(static_cast<int>(fd), port)) {
      // Linux lets a listening socket change its queue length by listening again.
      widened = ::listen(static_cast<int>(fd), SOMAXCONN) == 0;
      // The search stops at the first match whether or not listen succeeded, and that result is
      // what the function returns.
      break;
    }
  }
  ::closedir(fds);
  return widened;
}

}  // namespace quorvane::control
