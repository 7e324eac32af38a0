#include "tests/support/moving_market_run.h"

#include <thread>

#include "tests/support/offline_env.h"

namespace quorvane::testing {

namespace {

MarketMoverOptions often_resolving(unsigned seed) {
  MarketMoverOptions options;
  options.games = 10;
  options.life_low = 4;
  options.life_high = 14;
  options.jump_chance = 0.15;
  options.seed = seed;
  return options;
}

}  // namespace

MovingMarketRun::MovingMarketRun(unsigned seed)
    : command_{.data_dir = dir_.path(),
               .exchange = fake_.base_url(),
               .strategy = "market_favorites",
               .interval = 0,
               .harvest_interval = 0.5},
      mover_(fake_, often_resolving(seed)),
      next_step_(std::chrono::steady_clock::now()) {
  mover_.start();
}

void MovingMarketRun::start() {
  engine_ = std::make_unique<EngineProcess>(command_.args(), offline_env(dir_.path()));
  // Its first line: the program is loaded and running (a slow start on a loaded machine is
  // then no part of the time a caller trades for).
  engine_->wait_for_log("Data directory:", std::chrono::seconds(60));
}

void MovingMarketRun::trade_until(const std::function<bool()>& done,
                                  std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && !done()) {
    if (Clock::now() >= next_step_) {
      mover_.step();
      next_step_ = Clock::now() + std::chrono::milliseconds(200);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quorvane::testing
