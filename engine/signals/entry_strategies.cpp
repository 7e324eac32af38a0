/*
 * Decides whether a sports market is worth entering and builds the signal. gate_and_match runs
 * first: it refuses markets by time to close, disabled sport or lack of a live game, and matches
 * the market to a game and to the team its YES side backs. The game strategies take that match:
 * two simple ones buy the leader or the trailer at a fixed score, and lognormal compares a fair
 * win probability with the market. market_favorites needs no game match; it works from category,
 * price band, event progress and FavoritesMemory, which keeps each ticker's first price and how
 * long its price has held a floor. Each refusal carries a short reason with its numbers in
 * parentheses.
 */
#include "engine/signals/entry_strategies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"

namespace quorvane {

namespace {

// Hours to close below this count as settled: -0.25 means the market closed more than 15 minutes
// ago.
constexpr double kSettledHours = -0.25;    // closed more than a quarter of an hour ago
constexpr double kForgetUnseen = 86400.0;  // memory of a market not looked at for a day
// Pruning runs at most once per this many seconds, triggered from seen().
constexpr double kPruneEvery = 600.0;

// paren("too_early", "t=0.40") gives too_early(t=0.40).
std::string paren(std::string_view reason, std::string_view detail) {
  std::string out(reason);
  out += '(';
  out += detail;
  out += ')';
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long days_from_civil(const CalendarDate& d) {
  // Years are counted from March, so the leap day ends each shifted year.
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  // Floors the division for negative years; each era is a 400-year block of 146097 days.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // mp is the month index counted from March (March 0, February 11), and doy is the day within the
  // shifted year.
  const unsigned mp = static_cast<unsigned>(d.month + (d.month > 2 ? -3 : 9));
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(d.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
}

std::string date_text(const CalendarDate& d) {
  char buf[16];
  // Year, month and day are zero-padded to 4, 2 and 2 digits.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// A missing or non-finite override (NaN, infinity) falls back to the default.
double override_or(const CategoryMap& overrides, const std::string& category, double fallback) {
  auto it = overrides.find(category);
  return it != overrides.end() && std::isfinite(it->second) ? it->second : fallback;
}

// Any side other than exactly "YES" reads the NO price.
double side_price(const Market& market, const std::string& side) {
  return side == "YES" ? market.yes_price : market.no_price;
}

// The signal of the fixed-score strategies.
Signal fixed_signal(const Config& c, const Market& market, const std::string& side, double entry,
                    std::string source, std::string rationale) {
  Signal s;
  s.market = market;
  s.side = side;
  s.entry_price = entry;
  // Fair price is entry plus 0.10, capped at 0.99, so entry 0.92 gives 0.99 and an edge of 0.07.
  s.fair_price = std::min(0.99, entry + 0.1);
  s.raw_edge = s.fair_price - entry;
  s.edge = s.raw_edge;
  // Score, confidence and stake fraction are fixed, because these strategies are not graded by
  // edge.
  s.score = 100.0 + c.sports_score_bonus;
  s.confidence = "MED";
  s.kelly_fraction = 0.05;
  s.source = std::move(source);
  s.rationale = std::move(rationale);
  return s;
}

std::string scoreline(const LiveGame& g) {
  // Away team first, e.g. "A 3 @ B 5".
  return g.away.display + " " + std::to_string(g.away.score) + " @ " + g.home.display + " " +
         std::to_string(g.home.score);
}

Verdict<Signal> simple_strategy(const StrategyContext& ctx, const Market& market,
                                const GateMatch& match, bool underdog) {
  const Config& c = ctx.config;
  const LiveGame& g = match.game;
  // t is the elapsed fraction of the game; each strategy has its own minimum.
  const double t = elapsed_fraction(g);
  if (t < (underdog ? c.underdog_min_time_elapsed : c.simple_min_time_elapsed))
    return Verdict<Signal>::refuse(paren("too_early", "t=" + fixed(t, 2)));
  // A tie has no leader, so neither strategy can pick a side.
  if (g.home.score == g.away.score) return Verdict<Signal>::refuse("tied_score");

  // Whether YES leads depends on which team the YES side backs.
  const bool yes_leads =
      match.yes_side == TeamSide::kHome ? g.home.score > g.away.score : g.away.score > g.home.score;
  const std::string leader = yes_leads ? "YES" : "NO";
  // The favorite strategy buys the leader's side and the underdog strategy the other one.
  const std::string side = underdog ? (yes_leads ? "NO" : "YES") : leader;
  const double entry = side_price(market, side);
  const double low = underdog ? c.underdog_min_entry_price : c.simple_min_entry_price;
  const double high = underdog ? c.underdog_max_entry_price : c.simple_max_entry_price;
  // The band is inclusive at both ends.
  if (entry < low || entry > high)
    return Verdict<Signal>::refuse(paren("price_outside_band", "p=" + fixed(entry, 2)));

  std::string rationale = std::string(underdog ? "SIMPLE-DOG " : "SIMPLE-FAV ") +
                          to_upper(g.sport) + " " + scoreline(g) + " (" + g.short_detail +
                          ", t=" + fixed(t, 2) + ") \xE2\x86\x92 buy " + side + " @ " +
                          fixed(entry, 3);
  return Verdict<Signal>::pass(fixed_signal(c, market, side, entry,
                                            underdog ? "sports_underdog" : "sports_simple",
                                            std::move(rationale)));
}

}  // namespace

// --- FavoritesMemory --------------------------------------------------------

void FavoritesMemory::seen(const std::string& ticker, double close_ts, double now) {
  std::lock_guard guard(mutex_);
  // Pruning is lazy: seen() runs it only once kPruneEvery seconds have passed since the last
  // prune.
  if (now - last_prune_ >= kPruneEvery) prune_locked(now);
  tickers_[ticker] = TickerInfo{now, close_ts};  // after pruning, so its entries stay tracked
}

void FavoritesMemory::prune(double now) {
  std::lock_guard guard(mutex_);
  prune_locked(now);
}

void FavoritesMemory::prune_locked(double now) {
  last_prune_ = now;
  for (auto it = tickers_.begin(); it != tickers_.end();) {
    const TickerInfo& info = it->second;
    // A NaN close time never counts as closed; such tickers are forgotten only after a day unseen.
    const bool closed = std::isfinite(info.close_ts) && info.close_ts < now + kSettledHours * 3600;
    if (closed || info.last_seen < now - kForgetUnseen) {
      // Both side keys of the ticker are erased, matching the ticker|SIDE keys that
      // market_favorites builds.
      for (const char* side : {"|YES", "|NO"}) {
        first_seen_.erase(it->first + side);
        lead_since_.erase(it->first + side);
      }
      it = tickers_.erase(it);
    } else {
      ++it;
    }
  }
}

void FavoritesMemory::track_lead(const std::string& key, bool at_or_above_floor, double now) {
  std::lock_guard guard(mutex_);
  if (at_or_above_floor) {
    // emplace keeps an existing start time, so a lead is timed from the first call at or above the
    // floor; a call below the floor erases it and the timing restarts.
    lead_since_.emplace(key, now);
  } else {
    lead_since_.erase(key);
  }
}

std::optional<double> FavoritesMemory::lead_since(const std::string& key) const {
  std::lock_guard guard(mutex_);
  auto it = lead_since_.find(key);
  if (it == lead_since_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> FavoritesMemory::first_seen_or_store(const std::string& key, double price) {
  std::lock_guard guard(mutex_);
  // The first call stores the price and returns nothing; later calls return the stored price,
  // which is never updated.
  auto [it, inserted] = first_seen_.emplace(key, price);
  if (inserted) return std::nullopt;
  return it->second;
}

std::size_t FavoritesMemory::entry_count() const {
  std::lock_guard guard(mutex_);
  return first_seen_.size() + lead_since_.size();
}

// --- helpers ----------------------------------------------------------------

std::optional<double> hours_to_close(const Market& market, double now) {
  // An empty or unparsable end date gives no value; negative hours mean the close time has passed.
  if (market.end_date.empty()) return std::nullopt;
  double end = 0.0;
  if (!parse_iso_time(market.end_date, end)) return std::nullopt;
  return (end - now) / 3600.0;
}

CalendarDate local_date_at(double unix_seconds) {
  // Fractional seconds are floored; the date is taken in the process's local time zone.
  const std::time_t t = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm tm{};
  localtime_r(&t, &tm);
  return CalendarDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// --- entry gate -------------------------------------------------------------

Verdict<GateMatch> gate_and_match(const StrategyContext& ctx, const Market& market) {
  using V = Verdict<GateMatch>;
  const Config& c = ctx.config;
  const std::optional<double> hours = hours_to_close(market, ctx.now);

  // A zero max_hours_to_close turns off both checks here; a market without a parsable end date
  // skips them too.
  if (c.max_hours_to_close != 0 && hours) {
    if (*hours > c.max_hours_to_close)
      return V::refuse(paren("future_game", fixed(*hours, 1) + "h"));
    if (*hours < kSettledHours) return V::refuse("settled");
  }

  // A sport read from the ticker narrows the search to its league's scoreboard; without a known
  // league every enabled league is searched.
  const std::optional<std::string> hint = sport_from_market_id(market.condition_id);
  const LeagueRow* hinted = hint ? find_league(*hint) : nullptr;
  std::vector<GameList> lists;
  if (hinted) {
    // A disabled hinted sport is refused outright rather than searched under other leagues.
    if (c.sports_disabled.count(hinted->key)) return V::refuse(paren("sport_disabled", *hint));
    lists.push_back(ctx.scoreboards.games(*hinted));
  } else {
    for (const LeagueRow& league : league_table())
      if (!c.sports_disabled.count(league.key)) lists.push_back(ctx.scoreboards.games(league));
  }

  std::vector<const LiveGame*> games;
  // Lists with no value contribute nothing; the pointers stay valid because `lists` lives to the
  // end of the function.
  for (const GameList& list : lists)
    if (list)
      for (const LiveGame& g : *list) games.push_back(&g);
  if (games.empty()) return V::refuse("no_live_games");

  const std::optional<QuestionMatch> found = match_question_to_game(market.question, games);
  if (!found) return V::refuse("no_team_match");

  // Questions containing "game " are series games and are checked against their own window.
  if (hours && contains(to_lower(market.question), "game ")) {
    if (c.series_window_hours != 0 && *hours > c.series_window_hours)
      return V::refuse(paren("future_series_game",
                             fixed(*hours, 1) + "h>" + fixed(c.series_window_hours, 0) + "h"));
    if (*hours < kSettledHours) return V::refuse("settled");
  }
  if (c.live_match_window_hours != 0 && hours && *hours > c.live_match_window_hours)
    return V::refuse(
        paren("future_match", fixed(*hours, 1) + "h>" + fixed(c.live_match_window_hours, 0) + "h"));

  // The exchange titles both team markets of a game alike ("Houston at
  // Oklahoma City Winner?"); its YES subtitle says which team a market backs.
  TeamSide yes_side = found->yes_side;
  // A YES subtitle naming one of the matched teams overrides the side read from the question.
  if (auto named = side_named_by(market.yes_subtitle, *found->game)) yes_side = *named;
  return V::pass(GateMatch{*found->game, yes_side, hint});
}

// --- game strategies --------------------------------------------------------

Verdict<Signal> simple_favorites(const StrategyContext& ctx, const Market& market,
                                 const GateMatch& match) {
  return simple_strategy(ctx, market, match, /*underdog=*/false);
}

Verdict<Signal> simple_underdogs(const StrategyContext& ctx, const Market& market,
                                 const GateMatch& match) {
  return simple_strategy(ctx, market, match, /*underdog=*/true);
}

Verdict<Signal> lognormal(const StrategyContext& ctx, const Market& market,
                          const GateMatch& match) {
  const Config& c = ctx.config;
  const LiveGame& g = match.game;
  const double p_home = fair_prob_home_wins(g);
  // Clamped to 0.01–0.99, so neither side is ever priced as certain.
  const double fair_yes =
      std::clamp(match.yes_side == TeamSide::kHome ? p_home : 1.0 - p_home, 0.01, 0.99);
  const double yes_edge = fair_yes - market.yes_price;
  const double no_edge = 1.0 - fair_yes - market.no_price;
  const double fee = c.effective_roundtrip_cost;
  const double margin = c.sports_min_edge;

  Signal s;
  // YES wins when the edges are equal, and the chosen side must beat fee plus margin. E.g. fair
  // 0.70 with YES at 0.60 and NO at 0.42 gives a YES edge of 0.10 and a NO edge of -0.12.
  if (yes_edge >= no_edge && yes_edge > fee + margin) {
    s.side = "YES";
    s.raw_edge = yes_edge;
    s.entry_price = market.yes_price;
    s.fair_price = fair_yes;
  } else if (no_edge > fee + margin) {
    s.side = "NO";
    s.raw_edge = no_edge;
    s.entry_price = market.no_price;
    s.fair_price = 1.0 - fair_yes;
  } else {
    return Verdict<Signal>::refuse(paren(
        "edge_too_small", "y=" + signed_fixed(yes_edge, 2) + " n=" + signed_fixed(no_edge, 2)));
  }
  s.edge = s.raw_edge - fee;
  if (s.edge < c.min_edge_after_fees) return Verdict<Signal>::refuse("post_fee_edge_too_small");

  // Net odds per contract: a price of 0.60 gives 0.667; a zero price gives 0, which the floor
  // below raises to 0.05.
  const double odds = s.entry_price > 0 ? 1.0 / s.entry_price - 1.0 : 0.0;
  // Edge over odds, times 0.35, capped at 0.12: edge 0.05 at odds 0.667 gives about 0.026.
  s.kelly_fraction = std::min(s.edge / std::max(odds, 0.05) * 0.35, 0.12);
  s.score = s.edge * 140.0 + c.sports_score_bonus;
  // Edge above 0.07 is HIGH and above 0.04 is MED; everything else is LOW.
  s.confidence = s.edge > 0.07 ? "HIGH" : s.edge > 0.04 ? "MED" : "LOW";
  s.market = market;
  s.source = "sports_" + g.sport;
  s.rationale = to_upper(g.sport) + " " + scoreline(g) + " (" + g.short_detail +
                ") \xE2\x86\x92 P(" + side_name(match.yes_side) + " wins)=" + fixed(fair_yes, 3) +
                " vs market YES " + fixed(market.yes_price, 3);
  return Verdict<Signal>::pass(std::move(s));
}

// --- market_favorites -------------------------------------------------------

std::optional<double> espn_event_progress(const StrategyContext& ctx, const Market& market,
                                          const LeagueRow& league) {
  const GameList games = ctx.scoreboards.games(league);
  // No games, or no match: no value. Progress is capped at 0.999 so a game never reads as fully
  // complete.
  if (!games || games->empty()) return std::nullopt;
  const std::optional<QuestionMatch> found = match_question_to_game(market.question, *games);
  if (!found) return std::nullopt;
  return std::clamp(elapsed_fraction(*found->game), 0.0, 0.999);
}

Verdict<Signal> market_favorites(const StrategyContext& ctx, const Market& market,
                                 FavoritesMemory& memory) {
  using V = Verdict<Signal>;
  const Config& c = ctx.config;
  const std::string& ticker = market.condition_id;

  // The ticker stands in for an empty category; no sport category is refused as a parlay or prop.
  const std::optional<std::string> found_category =
      kalshi_sport_category(market.category.empty() ? ticker : market.category);
  if (!found_category) return V::refuse("parlay_or_prop");
  const std::string& category = *found_category;
  // Exclusion is checked before the allow list; an empty allow list admits every category.
  if (c.agnostic_exclude_categories.count(category))
    return V::refuse(paren("cat_excluded", category));
  if (!c.agnostic_categories.empty() && !c.agnostic_categories.count(category))
    return V::refuse(paren("cat_disabled", category));

  const bool underdog = c.agnostic_side == "underdog";
  // Favorite means the dearer side and underdog the cheaper one; YES is taken on equal prices in
  // both modes.
  const std::string side = underdog ? (market.yes_price <= market.no_price ? "YES" : "NO")
                                    : (market.yes_price >= market.no_price ? "YES" : "NO");
  const double entry = side_price(market, side);
  const double low =
      override_or(c.agnostic_min_entry_overrides, category, c.agnostic_min_entry_price);
  const double high =
      override_or(c.agnostic_max_entry_overrides, category, c.agnostic_max_entry_price);
  const double hold = override_or(c.agnostic_hold_overrides, category, c.agnostic_hold_minutes);
  // The lead floor defaults to the lower edge of the price band.
  const double floor = c.agnostic_hold_floor > 0 ? c.agnostic_hold_floor : low;
  const std::string key = ticker + "|" + side;
  const std::optional<double> hours = hours_to_close(market, ctx.now);

  // Memory is updated before any refusal, so leads are tracked even on passes that refuse the
  // market; an unknown close time is stored as NaN.
  memory.seen(ticker, hours ? ctx.now + *hours * 3600.0 : NAN, ctx.now);
  if (hold > 0) memory.track_lead(key, entry >= floor, ctx.now);

  if (entry < low || entry > high)
    return V::refuse(paren("price_outside_band", "p=" + fixed(entry, 2)));

  if (c.agnostic_live_only) {
    const std::optional<CalendarDate> date = event_date_from_ticker(ticker);
    if (!date) return V::refuse("not_live(no_date)");
    // Only today's and yesterday's events pass: d of 0 or -1 passes, 1 is future and -2 is stale.
    const long d = days_from_civil(*date) - days_from_civil(ctx.today);
    if (d > 0) return V::refuse(paren("not_live", "future:" + date_text(*date)));
    if (d < -1) return V::refuse(paren("not_live", "stale:" + date_text(*date)));
  }

  if (c.agnostic_max_hours_to_close != 0 && hours) {
    if (*hours > c.agnostic_max_hours_to_close)
      return V::refuse(paren(
          "too_early", fixed(*hours, 1) + "h>" + fixed(c.agnostic_max_hours_to_close, 0) + "h"));
    if (*hours < kSettledHours) return V::refuse("settled");
  }

  const double least =
      override_or(c.agnostic_progress_overrides, category, c.agnostic_min_event_progress);
  // The progress source is the league scoreboard when the ticker names a league, else the progress
  // feed if it covers the category; otherwise the market is refused.
  if (least > 0) {
    ProgressReading reading;
    const std::optional<std::string> hint = sport_from_market_id(ticker);
    const LeagueRow* league = hint ? find_league(*hint) : nullptr;
    if (league) {
      reading.progress = espn_event_progress(ctx, market, *league);
    } else if (ctx.progress && ctx.progress->sports().count(category)) {
      reading = ctx.progress->progress_with_reason(category, market.question, ticker);
    } else {
      return V::refuse(paren("no_progress_feed", category));
    }
    if (!reading.progress)
      return V::refuse(
          paren(reading.reason.empty() ? "not_live_in_feed" : reading.reason, category));
    if (*reading.progress < least)
      return V::refuse(
          paren("match_too_early", whole_percent(*reading.progress) + "<" + whole_percent(least)));
  }

  if (c.agnostic_min_up_move > 0) {
    // The first sighting only stores the price and refuses; later passes need the rise over that
    // first price to reach the minimum, e.g. first 0.55 and now 0.62 is a rise of +0.07.
    const std::optional<double> first = memory.first_seen_or_store(key, entry);
    if (!first) return V::refuse("await_move(first_seen)");
    const double rise = entry - *first;
    if (rise < c.agnostic_min_up_move)
      return V::refuse(paren("insufficient_move", signed_fixed(rise, 2)));
  }

  if (hold > 0) {
    const std::optional<double> since = memory.lead_since(key);
    if (!since) return V::refuse("lead_below_floor");
    // Minutes since the lead first reached the floor; 30 minutes against a hold of 45 is refused.
    const double held = (ctx.now - *since) / 60.0;
    if (held < hold)
      return V::refuse(paren("lead_not_held", fixed(held, 0) + "m<" + fixed(hold, 0) + "m"));
  }

  std::string rationale = std::string(underdog ? "MKT-DOG " : "MKT-FAV ") + to_upper(category) +
                          " " + first_code_points(market.question, 48) + " \xE2\x86\x92 buy " +
                          side + " @ " + fixed(entry, 3);
  // The source names the mode and category, e.g. market_fav_ followed by the category.
  return V::pass(fixed_signal(c, market, side, entry,
                              (underdog ? "market_dog_" : "market_fav_") + category,
                              std::move(rationale)));
}

}  // namespace quorvane
