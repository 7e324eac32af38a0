// Live match progress for sports the team scoreboards do not cover: what the
// market_favorites strategy asks of a progress tracker. An engine without the
// tracker passes none; its set of served categories is then empty and those
// markets are refused for want of a progress feed.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace quorvane {

// The categories a full tracker serves.
inline const std::set<std::string>& live_progress_sports() {
  static const std::set<std::string> sports = {"combat", "tennis", "cricket"};
  return sports;
}

// A progress figure 0..1, or none with a short reason ("feed_down",
// "no_feed_match", "ambiguous_feed_match", "feed_state(...)", "feed_error(...)",
// "unsupported_category"). The reason is empty when a figure is given.
struct ProgressReading {
  std::optional<double> progress;
  std::string reason;
};

class LiveProgressSource {
 public:
  virtual ~LiveProgressSource() = default;
  // Categories this source can answer for.
  virtual const std::set<std::string>& sports() const = 0;
  // Never throws; every failure is a missing figure with its reason.
  virtual ProgressReading progress_with_reason(const std::string& category,
                                               const std::string& question,
                                               const std::string& ticker) = 0;
};

// The "no tracker" source: serves nothing.
class NoLiveProgress final : public LiveProgressSource {
 public:
  const std::set<std::string>& sports() const override {
    static const std::set<std::string> none;
    return none;
  }
  ProgressReading progress_with_reason(const std::string&, const std::string&,
                                       const std::string&) override {
    return {std::nullopt, "unsupported_category"};
  }
};

}  // namespace quorvane
