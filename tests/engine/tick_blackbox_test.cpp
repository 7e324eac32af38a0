// The built engine on paper against the fake exchange: market_favorites buys,
// a take-profit at the bid, an exit held by a thin bid, and paper settlement
// from the public result. Everything is read back from the engine's log, its
// state file, its signal database and the trade CSV.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "tests/fakes/fake_exchange.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* kSeries = "KXNHLGAME";

class TickBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_series(series_rows({{kSeries, "NHL Game"}}));
    set_prices({});
  }

  // All five games at 0.90 / 0.89 unless given: game index -> (ask, bid). A
  // game near certainty (ask 0.95 or more) lists its YES quotes only: the NO
  // leg of a 0.98 / 0.97 market would be 0.03 / 0.02, which the scanner drops
  // as a wide spread, and the position would then have no scan price to exit at.
  void set_prices(const std::map<int, std::pair<double, double>>& moved,
                  const std::set<int>& hidden = {}) {
    std::vector<MarketRow> rows;
    for (int i = 0; i < static_cast<int>(games_.size()); ++i) {
      if (hidden.count(i)) continue;
      MarketRow game = games_[i];
      if (moved.count(i)) std::tie(game.yes_ask, game.yes_bid) = moved.at(i);
      game.yes_only = game.yes_ask >= 0.95;
      rows.push_back(game);
    }
    fake_.set_markets(kSeries, market_rows(rows));
  }

  void start_engine() {
    engine_ = std::make_unique<EngineProcess>(command_.args(), offline_env(dir_.path()));
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  std::string db() const { return command_.db_path().string(); }

  json state() const {
    std::ifstream in(command_.state_path());
    json doc = json::parse(in, nullptr, false);
    return doc.is_discarded() ? json::object() : doc;
  }

  int count_in_log(const std::string& text) const {
    const std::string log = engine_->err();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Waits until `ticks` more scans have completed.
  bool wait_ticks(int ticks) {
    const int seen = count_in_log("Kalshi scan:");
    return eventually([&] { return count_in_log("Kalshi scan:") >= seen + ticks; });
  }

  bool balance_is(double expected) {
    return eventually([&] {
      const json s = state();
      return s.contains("balance") && std::abs(s["balance"].get<double>() - expected) < 1e-6;
    });
  }

  std::vector<Row> open_fills() const {
    return db_rows(db(),
                   "SELECT s.market_id FROM fills f JOIN signals s ON s.id = f.signal_id "
                   "WHERE f.closed_ts IS NULL ORDER BY f.id");
  }

  std::vector<Row> closed_fills() const {
    return db_rows(db(),
                   "SELECT s.market_id, f.close_reason, f.close_price, f.pnl FROM fills f JOIN "
                   "signals s ON s.id = f.signal_id WHERE f.closed_ts IS NOT NULL ORDER BY f.id");
  }

  void expect_three_bought() {
    ASSERT_TRUE(engine_->wait_for_log("  candidates: 5 (buys this tick: 3)", 30s));
    ASSERT_TRUE(balance_is(70.09));
    const auto fills = open_fills();
    ASSERT_EQ(fills.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fills[i][0], games_[i].ticker);
    const json positions = state()["open_positions"];
    ASSERT_EQ(positions.size(), 3u);
    for (const auto& p : positions) {
      EXPECT_DOUBLE_EQ(p["shares"].get<double>(), 11);
      EXPECT_NEAR(p["cost"].get<double>(), 9.90, 1e-9);
      EXPECT_NEAR(p["entry_fee"].get<double>(), 0.07, 1e-9);
    }
  }

  FakeExchange fake_;
  TempDir dir_;
  const EngineCommand command_{.data_dir = dir_.path(),
                               .exchange = fake_.base_url(),
                               .strategy = "market_favorites",
                               .max_positions = 3,
                               .interval = 1,
                               .harvest = false};
  // Five one-market games, by falling 24-hour volume.
  std::vector<MarketRow> games_ = hockey_games();
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(TickBlackBox, FavoritesBuyTakeProfitAtTheBidAndAThinBidHolds) {
  start_engine();
  ASSERT_NO_FATAL_FAILURE(expect_three_bought());

  // Game 1 moves to 0.98 / 0.97: a take-profit at the bid, then game 4 is bought.
  set_prices({{0, {0.98, 0.97}}});
  ASSERT_TRUE(engine_->wait_for_log("  ✅ TP: " + games_[0].title + " | P&L: $+0.67 (+6.8%)"));
  ASSERT_TRUE(engine_->wait_for_log("  candidates: 2 (buys this tick: 1)"));
  ASSERT_TRUE(balance_is(70.09 + 0.97 * 11 - 0.03 - 9.97));
  auto open = open_fills();
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[2][0], games_[3].ticker);

  auto closed = closed_fills();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0][0], games_[0].ticker);
  EXPECT_EQ(closed[0][1], "TP");
  EXPECT_DOUBLE_EQ(std::stod(closed[0][2]), 0.97);
  EXPECT_NEAR(std::stod(closed[0][3]), 0.67, 1e-9);
  const std::string csv = read_file(dir_ / "veltrix_trades.csv");
  EXPECT_NE(csv.find(",paper,kalshi," + games_[0].ticker + "," + games_[0].title + ",YES,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",0.9,0.97,11,9.9,10.57,0.67,"), std::string::npos) << csv;

  // Game 2 at 0.98 with its bid two cents under: the exit waits.
  set_prices({{0, {0.98, 0.97}}, {1, {0.98, 0.96}}});
  ASSERT_TRUE(wait_ticks(3));
  EXPECT_EQ(count_in_log("TP: " + games_[1].title), 0);
  EXPECT_EQ(open_fills().size(), 3u);

  // The bid comes up to 0.97: the exit goes through.
  set_prices({{0, {0.98, 0.97}}, {1, {0.98, 0.97}}});
  ASSERT_TRUE(engine_->wait_for_log("  ✅ TP: " + games_[1].title + " | P&L: $+0.67 (+6.8%)"));
}

TEST_F(TickBlackBox, PaperSettlementFromThePublicResult) {
  start_engine();
  ASSERT_NO_FATAL_FAILURE(expect_three_bought());

  // The three games leave the scan and resolve; only two unbought games stay,
  // priced out of the band so nothing new is bought.
  fake_.set_market_result(games_[0].ticker, "yes");
  fake_.set_market_result(games_[1].ticker, "no");
  fake_.set_market_result(games_[2].ticker, "voided");
  set_prices({{3, {0.50, 0.49}}, {4, {0.50, 0.49}}}, {0, 1, 2});

  const std::string tail = " [paper public settle]";
  ASSERT_TRUE(engine_->wait_for_log("  ✅ SETTLE_WIN: " + games_[0].title +
                                    " | P&L: $+1.03 (+10.4%)" + tail));
  ASSERT_TRUE(engine_->wait_for_log("  ❌ SETTLE_LOSS: " + games_[1].title +
                                    " | P&L: $-9.97 (-100.7%)" + tail));
  ASSERT_TRUE(engine_->wait_for_log("  ➡ SETTLE_VOID: " + games_[2].title +
                                    " | P&L: $+0.00 (+0.0%)" + tail));
  ASSERT_TRUE(balance_is(70.09 + 11.0 + 0.0 + 9.97));

  const json s = state();
  EXPECT_EQ(s["total_trades"], 3);
  EXPECT_EQ(s["wins"], 1);
  EXPECT_EQ(s["losses"], 1);
  EXPECT_NEAR(s["realized_pnl"].get<double>(), 1.03 - 9.97, 1e-9);
  EXPECT_TRUE(s["open_positions"].empty());

  const auto closed = closed_fills();
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_EQ(closed[0][1], "SETTLE_WIN");
  EXPECT_EQ(closed[1][1], "SETTLE_LOSS");
  EXPECT_EQ(closed[2][1], "SETTLE_VOID");
  EXPECT_DOUBLE_EQ(std::stod(closed[2][2]), 0.90);
}

}  // namespace
}  // namespace quorvane::testing
