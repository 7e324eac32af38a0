/*
 * Adds an in-memory spdlog sink to a logger for the life of a LogCapture, so tests can look at the
 * messages the logger wrote. The sink stores the raw message text. Every query copies the stored
 * lines under the sink's mutex before it searches them.
 */
#include "tests/support/log_capture.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

#include "engine/base/log.h"

namespace quorvane::testing {

namespace {

class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }

 protected:
  // Only the payload is kept, with no time or level formatting; base_sink already holds mutex_
  // here, the same mutex that lines() and clear() take.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

MemorySink& memory(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  // The static_cast holds because sink_ is only ever made as a MemorySink, in the constructor.
  return static_cast<MemorySink&>(*sink);
}

}  // namespace

LogCapture::LogCapture() : LogCapture(log_main()) {}

LogCapture::LogCapture(spdlog::logger& logger)
    : logger_(logger), sink_(std::make_shared<MemorySink>()) {
  logger_.sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_.sinks();
  // Removes this capture's own sink by pointer and leaves any other sinks on the logger in place.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const { return memory(sink_).lines(); }

// Needs the whole message to match, whereas contains and count_containing match any substring.
bool LogCapture::has(const std::string& exact_line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), exact_line) != all.end();
}

bool LogCapture::contains(const std::string& part) const { return count_containing(part) > 0; }

int LogCapture::count_containing(const std::string& part) const {
  const auto all = lines();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  }));
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  return out;
}

void LogCapture::clear() { memory(sink_).clear(); }

}  // namespace quorvane::testing
