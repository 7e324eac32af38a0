/*
 * Runs a loopback web proxy on a port the kernel picks, so tests can see where a program tried to
 * go without letting it reach anything. The constructor binds, listens, reads the chosen port back
 * and opens a stop pipe, and only then starts a thread in serve(). That thread handles one
 * connection at a time: answer() reads the request head, records its target under the mutex,
 * replies 403 and the connection is closed. targets() copies the list under the same mutex. The
 * destructor writes a byte to the stop pipe, joins the thread and then closes every descriptor.
 */
#include "tests/desktop/platform/window/refusing_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace marrowind::testing {
namespace {

// Reading stops at this size even without a blank line; a final read can overshoot it by up to one
// buffer (2048 bytes).
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr int kReadTimeoutMs = 5000;

// The request's head (up to the blank line), or what came before the peer stopped.
std::string read_head(int connection) {
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    pollfd ready{connection, POLLIN, 0};
    // A timeout or poll error ends the read with whatever arrived, so a silent client holds up
    // serve() for at most 5 s per wait.
    if (::poll(&ready, 1, kReadTimeoutMs) <= 0) break;
    const ssize_t got = ::read(connection, buffer, sizeof buffer);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

// "CONNECT host:443 HTTP/1.1" -> "host:443".
std::string request_target(const std::string& head) {
  const std::size_t method_end = head.find(' ');
  // With no space at all, the first line is taken whole; with no CRLF either, the whole head is.
  if (method_end == std::string::npos) return head.substr(0, head.find("\r\n"));
  const std::size_t target_end = head.find(' ', method_end + 1);
  // With no second space, target_end is npos, the length wraps, and substr clamps it to the end:
  // "CONNECT a:443" gives "a:443".
  return head.substr(method_end + 1, target_end - method_end - 1);
}

}  // namespace

RefusingProxy::RefusingProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is left at zero so the kernel picks a free port; getsockname reads it back into
  // address.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the refusing proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, after the listener and pipe exist, because serve() polls both straight
  // away.
  thread_ = std::thread([this] { serve(); });
}

RefusingProxy::~RefusingProxy() {
  const char stop = 0;
  (void)!::write(stop_[1], &stop, 1);
  // Joining before the closes means serve() never polls a closed or reused descriptor.
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::string RefusingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RefusingProxy::targets() const {
  std::lock_guard guard(mutex_);
  return targets_;
}

void RefusingProxy::serve() {
  for (;;) {
    pollfd ready[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (::poll(ready, 2, -1) < 0) continue;
    // The stop pipe is checked before accept, so stopping wins even when a connection is waiting.
    if (ready[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void RefusingProxy::answer(int connection) {
  const std::string head = read_head(connection);
  // An empty head means the peer closed or timed out without sending anything, so nothing is
  // recorded and no reply is sent.
  if (head.empty()) return;
  {
    std::lock_guard guard(mutex_);
    targets_.push_back(request_target(head));
  }
  const std::string refusal =
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::write(connection, refusal.data(), refusal.size());
}

}  // namespace marrowind::testing
