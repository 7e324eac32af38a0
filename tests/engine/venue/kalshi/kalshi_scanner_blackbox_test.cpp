// The built engine on paper against the fake exchange: of five favourites in
// the market_favorites band, the engine buys the sound ones and never a market
// whose book is crossed or whose close time has passed or cannot be read.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_process.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A favourite at 0.90 / 0.89 on its YES leg, closing in three hours unless
// `close_time` says otherwise; `volume` orders the scan.
json favourite(const std::string& game, double volume, const std::string& close_time = "") {
  const std::string event = "KXNHLGAME-26MAR01" + game;
  return {{"ticker", event + "-" + game.substr(0, 3)},
          {"event_ticker", event},
          {"status", "active"},
          {"title", game.substr(0, 3) + " at " + game.substr(3) + " Winner?"},
          {"close_time", close_time.empty() ? utc_iso_text(now_seconds() + 3 * 3600) : close_time},
          {"yes_ask_dollars", "0.9000"},
          {"yes_bid_dollars", "0.8900"},
          {"volume_24h_fp", std::to_string(volume)},
          {"open_interest_fp", "500.00"}};
}

TEST(KalshiScannerBlackBox, TheEngineNeverBuysACrossedOrClosedMarket) {
  json crossed = favourite("CHIDET", 9000);
  crossed["yes_bid_dollars"] = "0.9500";
  crossed["yes_ask_dollars"] = "0.8800";
  const json rows = json::array({
      crossed,
      favourite("TORMTL", 8000, utc_iso_text(now_seconds() - 3600)),  // closed an hour ago
      favourite("PITPHI", 7000, "whenever"),                          // unreadable
      favourite("BOSNYR", 6000),
      favourite("SEAVAN", 5000),
  });
  FakeExchange fake;
  fake.set_series(json::array({{{"ticker", "KXNHLGAME"}, {"category", "Sports"}}}));
  fake.set_markets("KXNHLGAME", rows);

  TempDir dir;
  EngineProcess engine({"--platform", "kalshi", "--sports-mode", "--dry-run", "--no-api",
                        "--strategy", "market_favorites", "--disable-harvest", "--interval", "1",
                        "--kalshi-host", fake.base_url(), "--data-dir", dir.path().string(), "--db",
                        "veltrix_paper_signals.db", "--state", "veltrix_paper_state.json"},
                       offline_env(dir.path()));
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

  const auto bought = db_rows((dir / "veltrix_paper_signals.db").string(),
                              "SELECT s.market_id FROM fills f JOIN signals s ON s.id = "
                              "f.signal_id ORDER BY f.id");
  ASSERT_EQ(bought.size(), 2u);
  EXPECT_EQ(bought[0][0], "KXNHLGAME-26MAR01BOSNYR-BOS");
  EXPECT_EQ(bought[1][0], "KXNHLGAME-26MAR01SEAVAN-SEA");
}

}  // namespace
}  // namespace quorvane::testing
