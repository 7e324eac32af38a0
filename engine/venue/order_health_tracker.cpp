#include "engine/venue/order_health_tracker.h"

namespace quorvane {

void OrderHealthTracker::record_success(double now) {
  std::lock_guard guard(mutex_);
  health_.consecutive_failures = 0;
  health_.last_success_ts = now;
  health_.healthy = true;
}

void OrderHealthTracker::record_failure(const std::string& kind, const std::string& message,
                                        double now) {
  std::lock_guard guard(mutex_);
  health_.consecutive_failures += 1;
  health_.last_error = message;
  health_.last_error_kind = kind;
  health_.last_error_ts = now;
  const int threshold = kind == "fatal" ? kFatalThreshold : kTransientThreshold;
  if (health_.consecutive_failures >= threshold) health_.healthy = false;
}

void OrderHealthTracker::reset() {
  std::lock_guard guard(mutex_);
  const auto last_success = health_.last_success_ts;
  health_ = OrderHealth{};
  health_.last_success_ts = last_success;
}

OrderHealth OrderHealthTracker::snapshot() const {
  std::lock_guard guard(mutex_);
  return health_;
}

}  // namespace quorvane
