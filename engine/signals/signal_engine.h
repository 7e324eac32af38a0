// The engine's signal source: once per tick `prepare` runs the arbitrage scan
// over the scan's raw market list (it only logs what it finds), then
// `analyze` asks the sports model about each candidate market (nothing at all
// while `require_real_edge` is off). The model's refusal counts are drained
// and logged once per tick.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/signals/live_progress.h"
#include "engine/signals/signal_source.h"
#include "engine/signals/sports_live_model.h"
#include "engine/venue/arbitrage_scan.h"

namespace quorvane {

class SignalEngine final : public SignalSource {
 public:
  explicit SignalEngine(SharedConfig& config,
                        std::shared_ptr<LiveProgressSource> progress = nullptr);

  void prepare(const RawMarkets& raw) override;
  std::optional<Signal> analyze(const Market& market) override;
  RejectStats drain_reject_stats() override;

 private:
  SharedConfig& config_;
  std::unique_ptr<ArbitrageScan> arbitrage_;
  SportsLiveModel model_;
};

// The tick's log lines for the model's refusals: "  sports reject: " with the
// reasons by count (every "future_game..." reason summed first as
// "future_game*=N"), then one "    [reason] e.g.  sample" line for each of the
// first three other reasons that has a sample. Empty when nothing was refused.
std::vector<std::string> reject_summary_lines(const RejectStats& stats);
// Logs those lines at INFO on the engine's log.
void log_reject_stats(const RejectStats& stats);

}  // namespace quorvane
