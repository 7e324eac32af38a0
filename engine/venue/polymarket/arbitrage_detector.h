// ArbitrageDetector: once per tick, looks across a scan's raw market list for
// groups of two-outcome markets that make up one multi-outcome event (markets
// of one event, 3 to 25 of them) whose YES prices sum away from 1 by more than
// the round-trip cost and the minimum edge, and logs how many legs it found:
// "[arb] {hits} arb legs across {groups} event groups". It opens nothing and
// feeds no signal. Malformed members are skipped silently; nothing throws.
// Keeps nothing between scans. Main thread only.
#pragma once

#include "engine/model/config.h"
#include "engine/venue/arbitrage_scan.h"

namespace quorvane::polymarket {

class ArbitrageDetector final : public ArbitrageScan {
 public:
  static constexpr int MIN_LEGS = 3;              // least members, and least usable legs
  static constexpr int MAX_LEGS = 25;             // largest group examined
  static constexpr double SUM_SANITY_LOW = 0.5;   // below: not one exhaustive set of outcomes
  static constexpr double SUM_SANITY_HIGH = 1.5;  // above: likewise

  // Reads effective_roundtrip_cost and arb_min_edge at each scan.
  explicit ArbitrageDetector(SharedConfig& config);

  ArbScanSummary scan(const RawMarkets& raw) override;

 private:
  SharedConfig& config_;
};

}  // namespace quorvane::polymarket
