// LiveProgressTracker: how far the live match behind a combat, tennis or
// cricket market has gone, for market_favorites' progress gate.
//
//   tennis   ESPN's ATP and WTA scoreboards, then the exchange's own live
//            scores (by event ticker), then SofaScore's live events
//   combat   ESPN's MMA scoreboard
//   cricket  ESPN's scoreboards of five leagues
//
// It fails closed: without exactly one live match, or when the feeds fail, it
// gives no figure and a reason, and never throws. Feed answers are cached and
// their parsed boards kept while the answers are, so many markets per tick
// cost one read per feed. Only the engine's loop thread calls it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/model/json.h"
#include "engine/signals/feed_fetcher.h"
#include "engine/signals/kalshi_tennis_feed.h"
#include "engine/signals/live_progress.h"
#include "engine/signals/progress_boards.h"

namespace quorvane {

inline constexpr int kEspnCricketLeagues[] = {21266, 22014, 20901, 8048, 8679};

class LiveProgressTracker final : public LiveProgressSource {
 public:
  struct Options {
    FeedHosts hosts;                      // default: from the environment
    FeedFetcher::Clock clock;             // default: wall clock
    KalshiTennisFeed::Getter kalshi_get;  // default: the exchange's client, unsigned
  };

  LiveProgressTracker();
  explicit LiveProgressTracker(Options options);
  ~LiveProgressTracker() override;

  const std::set<std::string>& sports() const override { return live_progress_sports(); }

  ProgressReading progress_with_reason(const std::string& category, const std::string& question,
                                       const std::string& ticker) override;

  // Feed addresses (tests and the benchmark).
  std::string espn_url(const std::string& path) const;
  std::vector<std::string> sofascore_urls() const;

  FeedFetcher& fetcher() { return fetcher_; }

 private:
  // A board parsed from feed answers, rebuilt when any answer changes.
  struct Memo {
    std::vector<FeedFetcher::Data> sources;
    FeedBoard board;
  };

  std::optional<double> tennis(const MarketNames& names, const std::string& ticker);
  std::optional<double> tennis_espn(const MarketNames& names);
  std::optional<double> tennis_sofascore(const MarketNames& names);
  ProgressReading combat(const MarketNames& names);
  std::optional<double> cricket(const MarketNames& names);

  const FeedBoard& board(
      Memo& memo, std::vector<FeedFetcher::Data> sources,
      const std::function<FeedBoard(const std::vector<const ReadJson*>&)>& build);

  FeedFetcher fetcher_;
  KalshiTennisFeed kalshi_;
  Memo espn_tennis_, sofascore_, mma_, cricket_;
};

}  // namespace quorvane
