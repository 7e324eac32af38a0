// Order health: counts consecutive failed order calls and turns unhealthy
// after two fatal ones or eight whose latest is transient; any successful
// order call makes it healthy again. Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "engine/venue/venue.h"

namespace quorvane {

class OrderHealthTracker {
 public:
  static constexpr int kFatalThreshold = 2;
  static constexpr int kTransientThreshold = 8;

  void record_success(double now);
  // `kind` is "fatal" or "transient".
  void record_failure(const std::string& kind, const std::string& message, double now);
  // Healthy again with no failure on record; the last success time stays.
  void reset();
  OrderHealth snapshot() const;

 private:
  mutable std::mutex mutex_;
  OrderHealth health_;
};

}  // namespace quorvane
