// A plain TCP client for tests that need exact request bytes: nothing is
// added to what is sent and nothing is normalised in what is read.
#pragma once

#include <string>

namespace quorvane::testing {

class RawHttpClient {
 public:
  explicit RawHttpClient(int port);  // 127.0.0.1, a 10-second receive time-out
  ~RawHttpClient();
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // The next reply: its head and as many body bytes as its Content-Length
  // says (an interim "100 Continue" counts as one). Empty on time-out or close.
  std::string next_reply();
  // Everything until the server closes the connection (or the time-out).
  std::string until_close();
  void close();

 private:
  bool read_more();
  int fd_ = -1;
  std::string pending_;
};

// The status of a reply's first line; -1 when there is none.
int reply_status(const std::string& reply);
// A header's value (name matched without case); empty when absent.
std::string reply_header(const std::string& reply, const std::string& name);
std::string reply_body(const std::string& reply);

}  // namespace quorvane::testing
