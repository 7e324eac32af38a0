#include "engine/venue/make_venue.h"

#include <stdexcept>

#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_executor.h"
#include "engine/venue/kalshi/kalshi_scanner.h"

namespace quorvane {

Venue make_venue(const std::string& platform, SharedConfig& config) {
  if (platform == "kalshi") {
    Venue venue{std::make_unique<KalshiMarketScanner>(config),
                std::make_shared<KalshiOrderExecutor>(config)};
    log_main().info("Platform: KALSHI ({})", config.get()->kalshi_host);
    return venue;
  }
  throw std::runtime_error(
      "The Polymarket venue is not available in this build. Run with "
      "--platform kalshi.");
}

}  // namespace quorvane
