#include "engine/venue/make_venue.h"

#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_executor.h"
#include "engine/venue/kalshi/kalshi_scanner.h"
#include "engine/venue/polymarket/polymarket_executor.h"
#include "engine/venue/polymarket/polymarket_scanner.h"

namespace quorvane {

Venue make_venue(const std::string& platform, SharedConfig& config) {
  if (platform == "kalshi") {
    Venue venue{std::make_unique<KalshiMarketScanner>(config),
                std::make_shared<KalshiOrderExecutor>(config)};
    log_main().info("Platform: KALSHI ({})", config.get()->kalshi_host);
    return venue;
  }
  Venue venue{std::make_unique<polymarket::MarketScanner>(config),
              std::make_shared<polymarket::OrderExecutor>(config)};
  log_main().info("Platform: POLYMARKET");
  return venue;
}

}  // namespace quorvane
