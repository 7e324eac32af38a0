// Moving prices for long runs against the fake exchange: a set of one-market
// sports games whose YES ask random-walks in whole cents (seeded, so a run's
// price path is repeatable), with occasional jumps, a bid one cent under the
// ask most of the time, and games that resolve ("yes", "no" or "void") after
// a while and are replaced by new ones. Only YES quotes are listed, so the
// favourite is always the YES side.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tests/fakes/fake_exchange.h"

namespace quorvane::testing {

struct MarketMoverOptions {
  std::vector<std::string> series = {"KXNHLGAME", "KXMLBGAME", "KXNBAGAME", "KXEPLGAME"};
  int games = 12;  // games listed at any time, spread over the series
  unsigned seed = 20260301;
  // Prices in cents.
  int start_low = 85, start_high = 95;               // first ask of a new game
  int floor = 76, ceiling = 99;                      // the walk stays inside
  int drift_up = 3, drift_flat = 3, drift_down = 2;  // weights of +1, 0, -1 per step
  double jump_chance = 0.07;                         // per game and step
  double up_jump_share = 0.6;                        // of the jumps
  int jump_low = 4, jump_high = 7;
  double wide_bid_chance = 0.15;  // bid 2 to 4 cents under the ask instead of 1
  // Steps a game lives before it resolves.
  int life_low = 8, life_high = 40;
  double void_chance = 0.08, no_chance = 0.05;  // else "yes"
};

struct MoverCounts {
  int steps = 0;
  int games_started = 0;
  int resolved_yes = 0, resolved_no = 0, resolved_void = 0;
};

class MarketMover {
 public:
  explicit MarketMover(FakeExchange& fake, MarketMoverOptions options = {});

  // Lists the series (category Sports) and the first games.
  void start();
  // Moves every game one step; games at the end of their life get their
  // result on the exchange and leave the listing, and new games take their
  // places. Then the listing is published.
  void step();

  const MoverCounts& counts() const { return counts_; }

 private:
  struct Game {
    std::string series;
    std::string ticker;
    std::string question;
    int ask = 0;  // cents
    int bid = 0;
    int life = 0;
    double volume = 0.0;
  };

  Game new_game(const std::string& series);
  void move(Game& game);
  std::string draw_result();
  void publish();
  int uniform(int low, int high);
  bool chance(double p);

  FakeExchange& fake_;
  MarketMoverOptions options_;
  std::mt19937 rng_;
  std::vector<Game> games_;
  int next_number_ = 0;
  MoverCounts counts_;
};

}  // namespace quorvane::testing
