// The process-wide log: standard error, "HH:MM:SS [LEVEL] message", level INFO.
// Components log through named loggers; the name is not written.
#pragma once

#include <spdlog/logger.h>

namespace quorvane {

// Sets up the shared sink and pattern. Safe to call more than once.
void init_logging();

spdlog::logger& log_main();          // "veltrix": the engine itself
spdlog::logger& log_api();           // "veltrix.api"
spdlog::logger& log_credentials();   // "veltrix.credentials"
spdlog::logger& log_kalshi();        // "veltrix.kalshi"
spdlog::logger& log_liveprogress();  // "veltrix.liveprogress"
spdlog::logger& log_pushover();      // "veltrix.pushover"

}  // namespace quorvane
