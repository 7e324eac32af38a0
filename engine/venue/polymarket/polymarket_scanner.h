// MarketScanner: the market source of a Polymarket engine. It reads the
// market-list service's open markets by 24-hour volume, keeps those with an
// order book, two prices and two token ids, enough volume and liquidity and a
// YES price inside 0.03..0.97, and hands the whole reply on, unfiltered, as
// the raw list for the arbitrage scan. Reads are public: no credentials.
//
// Never throws. A failed read (error status, network error, a reply that is
// not a JSON list) logs "Gamma fetch failed: {e}" and gives two empty lists; a
// market whose price, volume or liquidity is not a number is skipped with a
// warning, once per market in the scanner's life, and the rest are kept.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "engine/model/config.h"
#include "engine/venue/venue.h"

namespace quorvane {
class HttpClient;
}

namespace quorvane::polymarket {

class MarketScanner : public VenueScanner {
 public:
  static constexpr double kTimeoutSeconds = 15.0;
  static constexpr double kMinYesPrice = 0.03;
  static constexpr double kMaxYesPrice = 0.97;

  explicit MarketScanner(SharedConfig& config);
  ~MarketScanner() override;

  MarketScan fetch(int limit = 100) override;

 private:
  SharedConfig& config_;
  std::unique_ptr<HttpClient> http_;        // made on first use, its connection kept
  std::unordered_set<std::string> warned_;  // condition ids already warned about
};

}  // namespace quorvane::polymarket
