// The scan's own work on market rows already read: the sports test, the end
// date (the close time, else the expiration), the conversion into Market
// records with its price, crossed-book and spread rules, the volume and
// open-interest floors, and the ordering by 24-hour volume. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/venue/kalshi/kalshi_market_rows.h"
#include "engine/venue/kalshi/kalshi_vocabulary.h"

namespace quorvane {

// Why a row was dropped, counted per scan.
struct KalshiScanCounts {
  int rows = 0;
  int kept = 0;
  int nonsports = 0;
  int parse_fail = 0;
  int wide_spread = 0;
  int thin_vol = 0;
  int thin_oi = 0;
  int crossed = 0;  // a bid above its ask on either leg
  int closed = 0;   // an end date past, or one that cannot be read
};

enum class KalshiRowFailure { kNone, kCrossed, kWideSpread, kNoPrice };

// One row as a Market, or nothing with the reason. The first unpriceable row
// of the process is logged once as a sample.
std::optional<Market> convert_kalshi_row(const KalshiMarketRow& row, double max_spread_pct,
                                         KalshiRowFailure& failure);

// A row that passed every test: its numbers; its texts stay in the row.
struct KalshiPricedRow {
  const KalshiMarketRow* row = nullptr;
  double yes = 0.0, no = 0.0, yes_bid = 0.0, no_bid = 0.0;
  double volume = 0.0, liquidity = 0.0;
};

// The rows of one scan that pass every test, highest 24-hour volume first
// (equal volumes in reading order). A dropped row costs no text: the kept
// ones become Market records only when asked for. Keeps pointers to the rows
// (and so views of their texts): valid while those are. One per scanner.
class KalshiMarketSelection {
 public:
  // Tests every row, counting the drops, and orders the kept ones; forgets
  // the previous scan. `now` (Unix seconds) judges the end dates.
  void select(const std::vector<KalshiMarketRow>& rows, const Config& config, double now);

  const KalshiScanCounts& counts() const { return counts_; }
  std::size_t size() const { return order_.size(); }
  // The first `count` kept markets.
  std::vector<Market> markets(std::size_t count) const;
  // The series ticker of the kept market at `index` (its Market's category).
  std::string_view series_ticker(std::size_t index) const;

 private:
  struct Rank {
    double volume;
    std::uint32_t index;  // into kept_
  };
  KalshiScanCounts counts_;
  KalshiSportsTest sports_test_;
  std::vector<KalshiPricedRow> kept_;  // reading order
  std::vector<Rank> order_;            // by volume
};

// For tests: the next unpriceable row is logged as the sample again.
namespace kalshi_scan_test_hooks {
void reset_parse_fail_sample();
}  // namespace kalshi_scan_test_hooks

}  // namespace quorvane
