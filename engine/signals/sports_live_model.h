// The sports model: the engine's one source of trade ideas. It reads ESPN
// scoreboards (each league at most once per 5 seconds while it answers),
// matches a market to its live game and hands it to the entry strategy named
// by the setting `strategy`. Every refusal is counted under its reason text
// until the engine drains the counts once per tick.
//
// Settings are read at every call, so run-time changes apply to the next
// market. analyze() runs on the engine's loop thread; the reject counts,
// scoreboard cache and strategy memory may also be read from other threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/http_client.h"
#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/signals/entry_strategies.h"
#include "engine/signals/live_game.h"
#include "engine/signals/live_progress.h"
#include "engine/signals/signal_source.h"

namespace quorvane {

class SportsLiveModel final : public ScoreboardSource {
 public:
  static constexpr double kScoreboardTtl = 5.0;      // seconds a scoreboard is reused
  static constexpr double kScoreboardTimeout = 8.0;  // seconds per scoreboard read
  static constexpr std::size_t kSamplesPerReason = 3;
  static constexpr std::size_t kSampleLength = 60;  // code points

  using Clock = std::function<double()>;

  // `progress` may be null (no tracker). `clock` gives Unix seconds.
  explicit SportsLiveModel(SharedConfig& config,
                           std::shared_ptr<LiveProgressSource> progress = nullptr,
                           Clock clock = nullptr);

  // The chosen strategy's signal for `market`, or nothing (the reason is
  // counted). Never throws.
  std::optional<Signal> analyze(const Market& market);

  // Hands over the counts and samples collected since the last call.
  RejectStats drain_reject_stats();

  // Records one refusal; the question's first 60 characters become a sample
  // while the reason has fewer than 3.
  void reject(const std::string& reason, const std::string& question = "");

  // The league keys not in `sports_disabled`, in table order.
  std::vector<std::string> enabled_sports() const;

  // The league's live games: cached for 5 seconds; a failed read gives an
  // empty list and is not cached. No lock is held during the read.
  GameList games(const LeagueRow& league) override;

 private:
  struct CacheEntry {
    GameList games;
    double fetched_at = 0.0;
  };

  SharedConfig& config_;
  std::shared_ptr<LiveProgressSource> progress_;
  Clock clock_;
  HttpClient http_;
  FavoritesMemory memory_;

  std::mutex cache_mutex_;
  std::unordered_map<std::string, CacheEntry> cache_;

  std::mutex reject_mutex_;
  RejectStats rejects_;
  std::unordered_map<std::string, std::size_t> count_index_;
  std::unordered_map<std::string, std::size_t> sample_index_;
};

}  // namespace quorvane
