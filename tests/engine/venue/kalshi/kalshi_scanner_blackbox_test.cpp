// The built engine on paper against the fake exchange: of five favourites in
// the market_favorites band, the engine buys the sound ones and never a market
// whose book is crossed or whose close time has passed or cannot be read.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_exchange.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// A favourite at 0.90 / 0.89 on its YES leg, closing in three hours unless
// `close_time` says otherwise; `volume` orders the scan.
MarketRow favourite(const std::string& game, double volume, const std::string& close_time = "") {
  MarketRow row = game_market(game);
  row.yes_only = true;
  row.volume = volume;
  row.close_time = close_time.empty() ? time_in(std::chrono::hours(3)) : close_time;
  return row;
}

TEST(KalshiScannerBlackBox, TheEngineNeverBuysACrossedOrClosedMarket) {
  MarketRow crossed = favourite("CHIDET", 9000);
  crossed.yes_bid = 0.95;
  crossed.yes_ask = 0.88;
  FakeExchange fake;
  fake.set_series(series_rows({{"KXNHLGAME"}}));
  fake.set_markets(
      "KXNHLGAME",
      market_rows({
          crossed,
          favourite("TORMTL", 8000, time_in(-std::chrono::hours(1))),  // closed an hour ago
          favourite("PITPHI", 7000, "whenever"),                       // unreadable
          favourite("BOSNYR", 6000),
          favourite("SEAVAN", 5000),
      }));

  TempDir dir;
  const EngineCommand command{.data_dir = dir.path(),
                              .exchange = fake.base_url(),
                              .strategy = "market_favorites",
                              .interval = 1,
                              .harvest = false};
  EngineProcess engine(command.args(), offline_env(dir.path()));
  // Up to three buys a tick: all five would fill the first tick's three.
  const bool ticked = engine.wait_for_log("(buys this tick: ", 60s);
  if (!ticked) std::cerr << engine.err();
  ASSERT_TRUE(ticked);
  const std::string log = engine.err();
  EXPECT_NE(log.find("Kalshi scan: 5 total, 2 sports kept (nonsports:0, parse_fail:0, "
                     "wide_spread:0, thin_vol:0, thin_oi:0, crossed:1, closed:2)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  candidates: 2 (buys this tick: 2)"), std::string::npos) << log;

  const auto bought = db_rows(command.db_path().string(),
                              "SELECT s.market_id FROM fills f JOIN signals s ON s.id = "
                              "f.signal_id ORDER BY f.id");
  ASSERT_EQ(bought.size(), 2u);
  EXPECT_EQ(bought[0][0], "KXNHLGAME-26MAR01BOSNYR-BOS");
  EXPECT_EQ(bought[1][0], "KXNHLGAME-26MAR01SEAVAN-SEA");
}

}  // namespace
}  // namespace quorvane::testing
