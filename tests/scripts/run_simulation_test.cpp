// scripts/run-simulation, run the way `make run` runs it, against the fake
// exchange: the engine it names exists and trades on paper, publishes its
// files, and ends on Ctrl-C with the final report and status 0.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/fakes/fake_exchange.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunSimulation, StartsThePaperEngineAndEndsItWithTheFinalReportOnCtrlC) {
  FakeExchange fake;
  fake.set_series(series_rows({{"KXNHLGAME"}}));
  fake.set_markets("KXNHLGAME", market_rows({game_market("BOSNYR")}));  // a favourite at 0.90
  TempDir home;
  const fs::path data_dir = home / "simulation";
  auto env = offline_env(home.path());
  env["QUORVANE_KALSHI_HOST"] = fake.base_url();
  env["QUORVANE_SIMULATION_DIR"] = data_dir.string();
  env["QUORVANE_BUILD_DIR"] = QUORVANE_BUILD_DIR;

  EngineProcess run(source_dir() + "/scripts/run-simulation", {}, env);
  const auto published = [&] {
    return fs::exists(data_dir / "runtime_paper.json") &&
           fs::exists(data_dir / "veltrix_paper_state.json");
  };
  eventually([&] { return published() || !run.running(); }, 60s);
  ASSERT_TRUE(published()) << run.out() << run.err();
  ASSERT_TRUE(run.wait_for_log("  candidates: 1 (buys this tick: 1)", 60s)) << run.err();
  EXPECT_GE(fake.request_count("/markets"), 1);

  run.signal(SIGINT);
  const auto status = run.wait(60s);
  ASSERT_TRUE(status) << run.err();
  EXPECT_EQ(*status, 0) << run.err();
  EXPECT_NE(run.err().find("Shutdown signal received..."), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("FINAL REPORT"), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("Open positions: 1"), std::string::npos) << run.err();
}

}  // namespace
}  // namespace quorvane::testing
