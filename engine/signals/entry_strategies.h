// The four entry strategies and the entry gate in front of the three that
// trade live ESPN games. Each step either passes or refuses with a short
// reason text; the caller counts the refusals.
//
//   simple_favorites  buy the leading side late in a live game, in a price band
//   simple_underdogs  buy the trailing side late in a live game, in a low band
//   lognormal         buy the side the win-probability model prices above market
//   market_favorites  buy the favourite (or underdog) of any sports market from
//                     prices alone, behind gates on time, progress and moves
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/model/categories.h"
#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/signals/live_game.h"
#include "engine/signals/live_progress.h"
#include "engine/signals/question_match.h"

namespace quorvane {

// Live games of one league (cached by the provider); empty when none or when
// the read failed.
class ScoreboardSource {
 public:
  virtual ~ScoreboardSource() = default;
  virtual GameList games(const LeagueRow& league) = 0;
};

// What a strategy reads besides the market.
struct StrategyContext {
  const Config& config;
  ScoreboardSource& scoreboards;
  LiveProgressSource* progress = nullptr;  // nullptr: no tracker
  double now = 0.0;                        // Unix seconds
  CalendarDate today;                      // local date at `now`
};

// A value, or the reason it was refused.
template <typename T>
struct Verdict {
  std::optional<T> value;
  std::string reason;

  static Verdict pass(T v) { return Verdict{std::move(v), {}}; }
  static Verdict refuse(std::string why) { return Verdict{std::nullopt, std::move(why)}; }
  explicit operator bool() const { return value.has_value(); }
};

struct GateMatch {
  LiveGame game;
  TeamSide yes_side = TeamSide::kAway;
  std::optional<std::string> league_hint;
};

// Memory of market_favorites: the first price seen per market side (up-move
// gate) and since when a side has held at or above the hold floor (hold gate).
// Keys are "{ticker}|{side}". Entries of markets closed for more than a
// quarter of an hour, or not looked at for a day, are dropped. Thread-safe.
class FavoritesMemory {
 public:
  // Marks `ticker` as looked at now; `close_ts` is its close time (NaN: unknown).
  // Prunes now and then.
  void seen(const std::string& ticker, double close_ts, double now);
  // Records `now` under `key` unless a time is there (above floor), or forgets it.
  void track_lead(const std::string& key, bool at_or_above_floor, double now);
  std::optional<double> lead_since(const std::string& key) const;
  // The stored first price of `key`; stores `price` and returns nothing the first time.
  std::optional<double> first_seen_or_store(const std::string& key, double price);
  // Drops entries of closed and long-unseen markets.
  void prune(double now);
  std::size_t entry_count() const;

 private:
  struct TickerInfo {
    double last_seen;
    double close_ts;
  };
  void prune_locked(double now);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, double> first_seen_;
  std::unordered_map<std::string, double> lead_since_;
  std::unordered_map<std::string, TickerInfo> tickers_;
  double last_prune_ = 0.0;
};

// Hours from `now` to the market's close; nothing without a readable end date.
std::optional<double> hours_to_close(const Market& market, double now);
// The local calendar date at a Unix time.
CalendarDate local_date_at(double unix_seconds);

// The gate of the three game strategies: close time, league, live game, match,
// series and live-match windows.
Verdict<GateMatch> gate_and_match(const StrategyContext& ctx, const Market& market);

Verdict<Signal> simple_favorites(const StrategyContext& ctx, const Market& market,
                                 const GateMatch& match);
Verdict<Signal> simple_underdogs(const StrategyContext& ctx, const Market& market,
                                 const GateMatch& match);
Verdict<Signal> lognormal(const StrategyContext& ctx, const Market& market, const GateMatch& match);
Verdict<Signal> market_favorites(const StrategyContext& ctx, const Market& market,
                                 FavoritesMemory& memory);

// Share of the market's ESPN game played (0..0.999), when it is live.
std::optional<double> espn_event_progress(const StrategyContext& ctx, const Market& market,
                                          const LeagueRow& league);

}  // namespace quorvane
