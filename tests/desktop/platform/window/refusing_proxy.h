// A web proxy on a loopback port chosen at run time that lets nothing
// through: it notes the target of every request (for https, the
// "host:port" of a CONNECT) and answers 403. A program given it as
// https_proxy shows where it would have gone without reaching anything.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marrowind::testing {

class RefusingProxy {
 public:
  RefusingProxy();  // throws std::runtime_error when it cannot listen
  ~RefusingProxy();
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  // The request targets so far, oldest first.
  std::vector<std::string> targets() const;

 private:
  void serve();
  void answer(int connection);

  int listener_ = -1;
  int stop_[2] = {-1, -1};  // a byte on stop_[1] ends serve()
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace marrowind::testing
