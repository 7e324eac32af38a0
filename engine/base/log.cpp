/*
 * Builds the named loggers once, on first use, all writing through one shared stderr sink. The
 * sink's pattern replaces spdlog's level names with upper-case ones. The function-local static in
 * loggers() makes this setup run once and thread-safely. init_logging only forces it to happen
 * early, and each accessor returns a reference that stays valid for the life of the process.
 */
#include "engine/base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <mutex>

namespace quorvane {

namespace {

// Writes INFO, WARNING, ERROR (spdlog's own names are lower-case and short).
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  // Maps each level to its upper-case name; any level not listed prints as INFO.
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "INFO";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // The pattern formatter clones its custom flags when it is copied; this flag holds no state, so
  // a fresh instance is enough.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

struct Loggers {
  std::shared_ptr<spdlog::logger> main, api, credentials, kalshi, liveprogress, pushover;
};

Loggers& loggers() {
  static Loggers all = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // Registering '*' makes %* expand to the level name, giving lines such as "09:05:03 [WARNING]
    // disk full".
    formatter->add_flag<LevelNameFlag>('*').set_pattern("%H:%M:%S [%*] %v");
    sink->set_formatter(std::move(formatter));
    auto make = [&](const char* name) {
      auto logger = std::make_shared<spdlog::logger>(name, sink);
      logger->set_level(spdlog::level::info);
      // Each message at info or above is flushed as soon as it is logged.
      logger->flush_on(spdlog::level::info);
      return logger;
    };
    // Aggregate initialization is positional, so this order must match the member order in
    // Loggers.
    return Loggers{
        make("veltrix"),        make("veltrix.api"),          make("veltrix.credentials"),
        make("veltrix.kalshi"), make("veltrix.liveprogress"), make("veltrix.pushover")};
  }();
  return all;
}

}  // namespace

// Calls loggers() only to trigger the one-time setup; the result is discarded.
void init_logging() { (void)loggers(); }

spdlog::logger& log_main() { return *loggers().main; }
spdlog::logger& log_api() { return *loggers().api; }
spdlog::logger& log_credentials() { return *loggers().credentials; }
spdlog::logger& log_kalshi() { return *loggers().kalshi; }
spdlog::logger& log_liveprogress() { return *loggers().liveprogress; }
spdlog::logger& log_pushover() { return *loggers().pushover; }

}  // namespace quorvane
