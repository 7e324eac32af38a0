/*
 * Checks that widen_listen_backlog enlarges the accept queue of a listener this process owns. It
 * binds a loopback socket on a port the kernel picks, listens with a backlog of 5, and reads the
 * queue back through the ss tool. After widening, the queue must be above 64. For a port without
 * this process's listener, the call must return false.
 */
#include "engine/control/listen_backlog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quorvane::control {
namespace {

// The accept queue length of the listener on `port`, as `ss` reports it (Send-Q).
int listen_queue_length(int port) {
  // -H drops the header line, so the first three fields are State, Recv-Q and Send-Q, and for a
  // listening socket ss shows the backlog as Send-Q.
  const std::string command = "ss -ltnH 'sport = :" + std::to_string(port) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char state[32] = {0};
  int recv_q = -1, send_q = -1;
  const int read = std::fscanf(pipe, "%31s %d %d", state, &recv_q, &send_q);
  ::pclose(pipe);
  return read == 3 ? send_q : -1;
}

TEST(ListenBacklog, WidensTheQueueOfThisProcesssListener) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(fd, 5), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  const int before = listen_queue_length(port);
  if (before < 0) GTEST_SKIP() << "ss is not available";
  EXPECT_EQ(before, 5);
  EXPECT_TRUE(widen_listen_backlog(port));
  EXPECT_GT(listen_queue_length(port), 64);
  // At 65535 the probe wraps to port 1, so it never names this listener's own port.
  EXPECT_FALSE(widen_listen_backlog(port == 65535 ? 1 : port + 1));
  ::close(fd);
}

}  // namespace
}  // namespace quorvane::control
