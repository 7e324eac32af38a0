// The built engine, live on the fake exchange, killed while its take-profit
// sell is out: the exchange fills the sell but its reply never comes back.
// The next start asks the exchange what became of the order, by the client
// order id the engine journalled before sending it, and books the close once:
// one CSV row, one closed fill row, and no second sell; also when the exchange
// books the sell late and does not show it at first.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKeyId = "sell-in-flight-key";
constexpr const char* kSeries = "KXNHLGAME";
const std::string kTicker = game_market("BOSNYR").ticker;

// The one game of the scan at `ask` / `bid`, YES quotes only.
json listing_at(double ask, double bid) {
  MarketRow market = game_market("BOSNYR");
  market.yes_ask = ask;
  market.yes_bid = bid;
  market.yes_only = true;
  return market_rows({market});
}

class SellInFlightBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& key = test_rsa_key();
    exchange_.set_public_key(key.public_pem, kKeyId);
    exchange_.set_series(series_rows({{kSeries, "NHL Game"}}));
    exchange_.set_markets(kSeries, listing_at(0.90, 0.89));
    exchange_.set_balance_cents(10000);
    orders_.update_positions = true;  // what the engine bought, the exchange shows
    exchange_.set_order_behaviour(orders_);
    write_file(dir_ / "key.pem", key.private_pem);
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  void start() {
    auto env = offline_env(dir_.path());
    env["KALSHI_API_KEY_ID"] = kKeyId;
    env["KALSHI_PRIVATE_KEY_PATH"] = (dir_ / "key.pem").string();
    engine_ = std::make_unique<EngineProcess>(command_.args(), env);
  }

  // The sells the exchange executed (a held one included).
  std::vector<json> sells() const {
    std::vector<json> out;
    for (const json& order : exchange_.order_records())
      if (order["action"] == "sell") out.push_back(order);
    return out;
  }

  // Buys, then is killed while the take-profit's sell is out: the exchange
  // fills it (booking it `lag_reads` order lookups late); its reply waits.
  void kill_while_selling(int lag_reads) {
    start();
    ASSERT_TRUE(engine_->wait_for_log("[LIVE] BUY YES BOS at NYR Winner?", 30s));
    orders_.hold_replies = true;
    orders_.booking_lag_reads = lag_reads;
    exchange_.set_order_behaviour(orders_);
    exchange_.set_markets(kSeries, listing_at(0.98, 0.97));
    ASSERT_TRUE(eventually([&] { return exchange_.in_flight("/portfolio/events/orders") == 1; }));
    engine_->signal(SIGKILL);
    ASSERT_TRUE(engine_->wait(10s).has_value());
    ASSERT_EQ(sells().size(), 1u);
    orders_.hold_replies = false;
    orders_.booking_lag_reads = 0;
    exchange_.set_order_behaviour(orders_);
  }

  // Restarted, the engine books the sale once and never sells again.
  void expect_the_sale_booked_once() {
    start();
    ASSERT_TRUE(engine_->wait_for_log(
        "[RESTORE] the TP sell of " + kTicker + " sent before the restart filled ", 30s));
    // Two more ticks on the same market: nothing is sold again.
    const auto scans = exchange_.request_count("/markets");
    ASSERT_TRUE(exchange_.wait_for_requests("/markets", scans + 2, 60s));
    engine_->signal(SIGTERM);
    ASSERT_EQ(engine_->wait(30s), 0);

    const TradeCsvRows csv = read_trade_csv(dir_ / "veltrix_trades.csv");
    ASSERT_EQ(csv.rows.size(), 1u);
    EXPECT_EQ(csv.rows[0][1], "live");
    EXPECT_EQ(csv.rows[0][3], kTicker);
    EXPECT_EQ(csv.rows[0][10], "0.97");  // the price it filled at
    EXPECT_EQ(csv.rows[0][16], "TP");
    const std::vector<FillRow> fills = read_fill_rows(command_.db_path().string());
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0].closed);
    EXPECT_EQ(fills[0].close_reason, "TP");
    EXPECT_EQ(csv.rows[0][0], std::to_string(fills[0].signal_id));
    EXPECT_EQ(sells().size(), 1u);
  }

  FakeExchange exchange_;
  FakeOrderBehaviour orders_;
  TempDir dir_;
  const EngineCommand command_{.simulation = false,
                               .data_dir = dir_.path(),
                               .exchange = exchange_.base_url(),
                               .strategy = "market_favorites",
                               .max_positions = 1,
                               .interval = 1,
                               .harvest = false};
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(SellInFlightBlackBox, ASaleOutAtAKillIsBookedOnceAtTheNextStart) {
  kill_while_selling(0);
  expect_the_sale_booked_once();

  // The engine knew the order only by its client order id: it found it among
  // the market's orders, then read its fills.
  const auto fill_reads = exchange_.requests("/portfolio/fills");
  ASSERT_EQ(fill_reads.size(), 1u);
  EXPECT_EQ(fill_reads[0].param("order_id"), sells()[0]["order_id"].get<std::string>());
}

// The exchange books the sell three lookups late: until then it shows no such
// order and still shows the position. The engine asks again rather than write
// the sale off, and meanwhile does not take the position back, so it cannot
// sell it twice.
TEST_F(SellInFlightBlackBox, ASaleTheExchangeShowsLateIsBookedOnceAndNotSoldAgain) {
  kill_while_selling(3);
  expect_the_sale_booked_once();
  const std::string log = engine_->err();
  EXPECT_NE(log.find("[RESTORE] the exchange does not show the TP sell of " + kTicker +
                     " sent before the restart yet"),
            std::string::npos);
  EXPECT_NE(log.find("[RECONCILE] Not taking back Kalshi position YES " + kTicker),
            std::string::npos);
  EXPECT_EQ(log.find("did not fill (no such order)"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::testing
