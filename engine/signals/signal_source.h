// Where the tick gets its trade ideas: prepared once per scan, asked once per
// candidate market, drained of its refusal counts once per tick.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/records.h"
#include "engine/venue/venue.h"

namespace quorvane {

// Refusals of one tick: reason -> count and reason -> sample questions, both
// in first-seen order.
struct RejectStats {
  std::vector<std::pair<std::string, int>> counts;
  std::vector<std::pair<std::string, std::vector<std::string>>> samples;
  bool empty() const { return counts.empty(); }
};

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Once per tick, right after the scan, with the scan's raw market list.
  virtual void prepare(const RawMarkets& raw) = 0;
  virtual std::optional<Signal> analyze(const Market& market) = 0;
  virtual RejectStats drain_reject_stats() = 0;
};

}  // namespace quorvane
