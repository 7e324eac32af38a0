// A TCP port kept busy for a test: a listening socket on a port the system chose.
#pragma once

namespace quorvane::testing {

class HeldPort {
 public:
  HeldPort();   // listens on all addresses
  ~HeldPort();  // releases the port if still held
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int port() const { return port_; }
  // Closes the socket now; the port number stays readable.
  void release();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quorvane::testing
