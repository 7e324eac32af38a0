// A paper engine that trades back to back on prices the market mover moves,
// started again on the same files after each kill: the ground of the tests
// that kill the engine at random moments and check what it kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "tests/fakes/fake_exchange.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/market_mover.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

class MovingMarketRun {
 public:
  // Ten games on the fake exchange that resolve after 4 to 14 steps (so a
  // restart has settlements to make) and jump often, on the price path of `seed`.
  explicit MovingMarketRun(unsigned seed);

  // Starts the engine on the run's files: market_favorites, ticks back to
  // back, harvests of half a dollar at a time. Returns once the engine has
  // logged its first line (or after a minute).
  void start();
  EngineProcess& engine() { return *engine_; }

  // Moves prices every 200 ms until `done()` holds or `limit` has passed.
  void trade_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  void trade_for(std::chrono::milliseconds limit) {
    trade_until([] { return false; }, limit);
  }

  std::filesystem::path state_path() const { return command_.state_path(); }
  std::filesystem::path db_path() const { return command_.db_path(); }
  std::filesystem::path csv_path() const { return dir_ / "veltrix_trades.csv"; }

 private:
  FakeExchange fake_;
  TempDir dir_;
  EngineCommand command_;
  MarketMover mover_;
  std::unique_ptr<EngineProcess> engine_;
  std::chrono::steady_clock::time_point next_step_;
};

}  // namespace quorvane::testing
