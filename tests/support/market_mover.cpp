/*
 * Simulates a live sports listing on the fake exchange: games priced in whole cents that
 * random-walk, resolve and are replaced, with every draw taken from one seeded mt19937 so a run
 * repeats exactly. start lists the series and the first games. Each step then advances every game
 * and republishes the whole listing, series by series. counts_ tallies steps, games started and
 * results for tests to check.
 */
#include "tests/support/market_mover.h"

#include <algorithm>
#include <map>
#include <vector>

#include "tests/support/exchange_rows.h"

namespace quorvane::testing {

namespace {

// Three capital letters for a team number ("AAA", "AAB", ...).
std::string team_code(int n) {
  // Works in base-26 digits with the least significant last: 0 gives "AAA", 1 gives "AAB" and 27
  // gives "ABB".
  std::string code(3, 'A');
  for (int i = 2; i >= 0; --i) {
    code[i] = static_cast<char>('A' + n % 26);
    n /= 26;
  }
  return code;
}

}  // namespace

MarketMover::MarketMover(FakeExchange& fake, MarketMoverOptions options)
    : fake_(fake), options_(std::move(options)), rng_(options_.seed) {}

int MarketMover::uniform(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng_);
}

bool MarketMover::chance(double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

MarketMover::Game MarketMover::new_game(const std::string& series) {
  const int n = next_number_++;
  // Game n takes the team codes 2n and 2n+1, so game 1 is "AAC at AAD Winner?" with a ticker
  // ending in "-AAC".
  const std::string away = team_code(2 * n);
  const std::string home = team_code(2 * n + 1);
  Game g;
  g.series = series;
  g.ticker = series + "-26MAR01" + away + home + "-" + away;
  g.question = away + " at " + home + " Winner?";
  g.ask = uniform(options_.start_low, options_.start_high);
  // A new game always starts with a one-cent spread.
  g.bid = g.ask - 1;
  g.life = uniform(options_.life_low, options_.life_high);
  g.volume = 1000.0 + uniform(0, 9000);
  ++counts_.games_started;
  return g;
}

void MarketMover::move(Game& g) {
  const int total = options_.drift_up + options_.drift_flat + options_.drift_down;
  // With weights 3/3/2 the draw runs from 1 to 8: 1-3 moves up, 4-6 holds and 7-8 moves down.
  // max(1, ...) keeps the range valid if all weights are zero.
  const int draw = uniform(1, std::max(1, total));
  int delta = draw <= options_.drift_up                         ? 1
              : draw <= options_.drift_up + options_.drift_flat ? 0
                                                                : -1;
  if (chance(options_.jump_chance)) {
    const int size = uniform(options_.jump_low, options_.jump_high);
    delta += chance(options_.up_jump_share) ? size : -size;
  }
  // The clamp keeps jumps inside floor and ceiling, so an ask of 97 with a +6 jump ends at 99.
  g.ask = std::clamp(g.ask + delta, options_.floor, options_.ceiling);
  g.bid = g.ask - (chance(options_.wide_bid_chance) ? uniform(2, 4) : 1);
}

std::string MarketMover::draw_result() {
  // One draw decides the result: below 0.08 void, below 0.13 no, else yes, which with the defaults
  // means 87% yes.
  const double draw = std::uniform_real_distribution<double>(0, 1)(rng_);
  if (draw < options_.void_chance) {
    ++counts_.resolved_void;
    return "void";
  }
  if (draw < options_.void_chance + options_.no_chance) {
    ++counts_.resolved_no;
    return "no";
  }
  ++counts_.resolved_yes;
  return "yes";
}

void MarketMover::start() {
  std::vector<SeriesRow> series;
  for (const auto& s : options_.series) series.push_back({.ticker = s, .title = s});
  fake_.set_series(series_rows(series));
  games_.clear();
  for (int i = 0; i < options_.games; ++i) {
    games_.push_back(new_game(options_.series[i % options_.series.size()]));
  }
  publish();
}

void MarketMover::step() {
  ++counts_.steps;
  for (Game& g : games_) {
    if (--g.life <= 0) {
      // The result is on the exchange before the market leaves the listing.
      fake_.set_market_result(g.ticker, draw_result());
      // The replacement keeps the series, so each series holds the same number of games
      // throughout.
      g = new_game(g.series);
    } else {
      move(g);
    }
  }
  publish();
}

void MarketMover::publish() {
  std::map<std::string, std::vector<MarketRow>> rows;
  // Touching each series means a series with no games is still published, as an empty list.
  for (const auto& s : options_.series) rows[s];
  for (const Game& g : games_) {
    // YES prices go out in dollars (cents / 100), and yes_only leaves the NO leg out of every row.
    rows[g.series].push_back({.ticker = g.ticker,
                              .title = g.question,
                              .yes_ask = g.ask / 100.0,
                              .yes_bid = g.bid / 100.0,
                              .yes_only = true,
                              .volume = g.volume,
                              .open_interest = 500});
  }
  for (const auto& [series, list] : rows) fake_.set_markets(series, market_rows(list));
}

}  // namespace quorvane::testing
