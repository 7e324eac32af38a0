// The arbitrage scan: once per tick, a look across a scan's raw market list
// for events whose outcomes' prices add up away from 1 by more than the
// round-trip cost and the minimum edge. It logs what it finds, opens nothing
// and feeds no signal.
#pragma once

#include <memory>

#include "engine/model/config.h"
#include "engine/venue/venue.h"

namespace quorvane {

struct ArbScanSummary {
  int hits = 0;    // legs of the groups whose sum is off by more than cost and edge
  int groups = 0;  // event groups formed, of any size
};

class ArbitrageScan {
 public:
  virtual ~ArbitrageScan() = default;
  // Never throws; keeps nothing between scans. Main thread only.
  virtual ArbScanSummary scan(const RawMarkets& raw) = 0;
};

// The scan over the market-list venue's raw lists (Polymarket's, in
// polymarket/); it reads effective_roundtrip_cost and arb_min_edge at each scan.
std::unique_ptr<ArbitrageScan> make_arbitrage_scan(SharedConfig& config);

}  // namespace quorvane
