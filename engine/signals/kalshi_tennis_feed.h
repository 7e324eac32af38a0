// The exchange's own live tennis scores: the market's event ticker leads to
// its tennis milestone, whose live details give the games played. No name
// matching is needed. Three caches keep the exchange's load low: the milestone
// of an event (six hours; five minutes when there is none), the live details
// of a milestone (15 seconds; 30 when there are none) and the recent tennis
// milestones (five minutes). After a failed call the exchange rests for 30
// seconds; a 404 is a healthy answer without data. Outcomes are recorded
// under the feed key "tennis_kalshi".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/json.h"
#include "engine/venue/exchange_live_data.h"

namespace quorvane {

class FeedFetcher;

class KalshiTennisFeed {
 public:
  static constexpr double kMilestoneTtl = 21600.0;
  static constexpr double kNoMilestoneTtl = 300.0;  // also the recent-milestones list
  static constexpr double kLiveTtl = 15.0;
  static constexpr double kLiveFailTtl = 30.0;  // also the rest after a failed call
  static constexpr double kRecentWindow = 43200.0;
  static constexpr int kRecentPageLimit = 10;
  static constexpr const char* kFeedKey = "tennis_kalshi";

  using QueryList = ExchangeQuery;
  // The GET the exchange's live data is read through (make_exchange_live_data).
  using Getter = ExchangeGet;

  // `status` records outcomes and warnings and gives the time. Without a
  // getter, the exchange's client with all defaults is built at first use.
  explicit KalshiTennisFeed(FeedFetcher& status, Getter getter = nullptr);
  ~KalshiTennisFeed();

  // Progress of the match behind `ticker`, or nothing.
  std::optional<double> progress(const std::string& ticker);

  std::size_t cached_milestones() const { return milestones_.size(); }
  std::size_t cached_live_details() const { return live_.size(); }

 private:
  struct Milestone {
    std::optional<std::string> id;
    int best_of = 3;
    double time = 0.0;
  };
  struct Live {
    std::optional<ReadJson> details;
    double time = 0.0;
  };

  // One read of the live data: nothing while resting after a failure, for a
  // 404 (a healthy answer without data) and for a failure (recorded, warned).
  std::optional<ReadJson> read(const std::function<ReadJson(ExchangeLiveData&)>& call);
  Milestone milestone_of(const std::string& event_ticker);
  const std::vector<ReadJson>& recent_tennis();
  std::optional<ReadJson> live_details(const std::string& milestone_id);
  void drop_expired(double now);

  FeedFetcher& status_;
  std::unique_ptr<ExchangeLiveData> live_data_;
  std::optional<double> last_failure_;
  std::map<std::string, Milestone> milestones_;  // event ticker -> milestone
  std::map<std::string, Live> live_;             // milestone id -> live details
  std::optional<std::pair<std::vector<ReadJson>, double>> recent_;
  double last_sweep_ = 0.0;
};

// The tennis milestones of `event_ticker` among `milestones` (id -> details):
// objects whose "type" begins with "tennis", that have an "id", and whose
// details name the event as "main_game_event_ticker" or list it among
// "primary_event_tickers".
std::vector<std::pair<std::string, ReadJson>> tennis_milestones_for(
    const std::vector<ReadJson>& milestones, const std::string& event_ticker);

}  // namespace quorvane
