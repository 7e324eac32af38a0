// ssh-server-gate: the first process of the test ssh server's namespaces.
//
//   ssh-server-gate SSHD CONFIG LOG     (with a listening socket as descriptor 3)
//
// The test ssh server binds its port on this machine's loopback and hands the socket in
// as descriptor 3; the gate runs in the server's own network, where nothing of the
// machine's can be reached, and serves every connection with `SSHD -i -f CONFIG -E LOG`
// on it. So the app reaches the server at 127.0.0.1:PORT while everything the server
// runs (its bots on their fixed ports included) stays inside. As the PID namespace's
// first process it collects every process that ends there. It prints "serving" to
// standard error once it accepts.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/os/child_spawn.h"

namespace {

constexpr int kListener = 3;

void collect_ended_children(int) {
  const int saved = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// One sshd for the connection, on its standard input and output (its error is ours).
void serve(int connection, const std::vector<std::string>& sshd_argv) {
  quorvane::os::ChildSpec spec;
  spec.argv = sshd_argv;
  spec.search_path = false;
  spec.in = quorvane::os::ChildStream::file(connection);
  spec.out = quorvane::os::ChildStream::file(connection);
  spec.err = quorvane::os::ChildStream::inherit();
  const quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
  if (!child.started())
    std::fprintf(stderr, "ssh-server-gate: cannot start sshd: %s\n", std::strerror(child.error));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ssh-server-gate SSHD CONFIG LOG (listening socket on fd 3)\n");
    return 2;
  }
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kListener, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    std::fprintf(stderr, "ssh-server-gate: descriptor 3 is not a listening socket\n");
    return 2;
  }
  ::fcntl(kListener, F_SETFD, FD_CLOEXEC);

  struct sigaction collect {};
  collect.sa_handler = collect_ended_children;
  collect.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&collect.sa_mask);
  ::sigaction(SIGCHLD, &collect, nullptr);

  const std::vector<std::string> sshd_argv = {argv[1], "-i", "-f", argv[2], "-E", argv[3]};

  std::fprintf(stderr, "ssh-server-gate: serving\n");
  std::fflush(stderr);
  while (true) {
    const int connection = ::accept4(kListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
        std::perror("ssh-server-gate: accept");
        return 1;
      }
      continue;  // a signal, a connection that went, or a passing shortage
    }
    serve(connection, sshd_argv);
    ::close(connection);
  }
}
