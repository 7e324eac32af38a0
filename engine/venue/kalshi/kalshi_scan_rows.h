// The scan's own work on market rows already read: the sports test, the close
// time, the conversion into Market records with its price, crossed-book and
// spread rules, the volume and open-interest floors, and the ordering by
// 24-hour volume. No I/O.
#pragma once

#include <optional>
#include <vector>

#include "engine/config.h"
#include "engine/records.h"
#include "engine/venue/kalshi/kalshi_market_rows.h"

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
  int closed = 0;   // a close time past, or one that cannot be read
};

enum class KalshiRowFailure { kNone, kCrossed, kWideSpread, kNoPrice };

// One row as a Market, or nothing with the reason. The first unpriceable row
// of the process is logged once as a sample.
std::optional<Market> convert_kalshi_row(const KalshiMarketRow& row, double max_spread_pct,
                                         KalshiRowFailure& failure);

// The markets kept from `rows`, highest 24-hour volume first (equal
// volumes in reading order), with the drops counted in `counts`. `now` (Unix
// seconds) judges the close times.
std::vector<Market> select_kalshi_markets(const std::vector<KalshiMarketRow>& rows,
                                          const Config& config, double now,
                                          KalshiScanCounts& counts);

// For tests: the next unpriceable row is logged as the sample again.
namespace kalshi_scan_test_hooks {
void reset_parse_fail_sample();
}  // namespace kalshi_scan_test_hooks

}  // namespace quorvane
