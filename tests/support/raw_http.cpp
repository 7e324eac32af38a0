/*
 * Speaks HTTP over a bare loopback socket. The constructor connects, and send pushes every byte.
 * Received bytes gather in pending_ until next_reply cuts one whole reply off its front, so
 * pipelined replies come back one per call. The free functions read the status, a header or the
 * body out of a reply string without changing it.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace quorvane::testing {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

RawHttpClient::RawHttpClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // When the socket cannot be made, fd_ stays at -1, so connected() is false and send or reads do
  // nothing.
  if (fd_ < 0) return;
  timeval timeout{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection closes the socket and resets fd_ to -1, the same state as a failed
  // socket.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

RawHttpClient::~RawHttpClient() { close(); }

void RawHttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawHttpClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has closed return an error instead of raising
    // SIGPIPE in the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

bool RawHttpClient::read_more() {
  if (fd_ < 0) return false;
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string RawHttpClient::next_reply() {
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return {};
  }
  head_end += 4;
  const std::string length = reply_header(pending_.substr(0, head_end), "Content-Length");
  // A reply without Content-Length is its head alone. A 60-byte head with Content-Length: 5 makes
  // total 65.
  const std::size_t total =
      head_end + (length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10));
  while (pending_.size() < total) {
    if (!read_more()) return {};
  }
  std::string reply = pending_.substr(0, total);
  pending_.erase(0, total);
  return reply;
}

std::string RawHttpClient::until_close() {
  while (read_more()) {
  }
  return std::exchange(pending_, {});
}

int reply_status(const std::string& reply) {
  // The status begins at offset 9, after "HTTP/1.x ", and atoi stops at the space after its
  // digits.
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return -1;
  return std::atoi(reply.c_str() + 9);
}

std::string reply_header(const std::string& reply, const std::string& name) {
  // Lowering keeps every length, so offsets found in the lowered head are used on the original
  // reply, and the value keeps its own case.
  const std::string head = lower(reply.substr(0, reply.find("\r\n\r\n")));
  const std::string wanted = "\r\n" + lower(name) + ":";
  const std::size_t at = head.find(wanted);
  if (at == std::string::npos) return {};
  std::size_t start = at + wanted.size();
  const std::size_t end = std::min(head.find("\r\n", start), head.size());
  while (start < end && reply[start] == ' ') ++start;
  return reply.substr(start, end - start);
}

std::string reply_body(const std::string& reply) {
  const std::size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : reply.substr(head_end + 4);
}

}  // namespace quorvane::testing
