// Where the tick gets its trade ideas: prepared once per scan, asked once per
// candidate market, drained of its refusal counts once per tick.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/records.h"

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
  virtual void prepare(const std::vector<Market>& markets) = 0;
  virtual std::optional<Signal> analyze(const Market& market) = 0;
  virtual RejectStats drain_reject_stats() = 0;
};

}  // namespace quorvane
