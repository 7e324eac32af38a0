// Captures the messages written to one of the engine's loggers while it lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace quorvane::testing {

class LogCapture {
 public:
  LogCapture();                                 // attaches to log_main()
  explicit LogCapture(spdlog::logger& logger);  // e.g. log_kalshi()
  ~LogCapture();                                // detaches
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far (without time and level), oldest first.
  std::vector<std::string> lines() const;
  bool has(const std::string& exact_line) const;
  bool contains(const std::string& part) const;
  int count_containing(const std::string& part) const;
  // Every message, one a line: for failure output.
  std::string dump() const;
  void clear();

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace quorvane::testing
