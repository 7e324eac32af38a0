// Captures the messages written to the engine's main log while it lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace quorvane::testing {

class LogCapture {
 public:
  LogCapture();   // attaches to log_main()
  ~LogCapture();  // detaches
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far (without time and level), oldest first.
  std::vector<std::string> lines() const;
  bool has(const std::string& exact_line) const;
  bool contains(const std::string& part) const;
  void clear();

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace quorvane::testing
