// Manual closes and deposits through the built engine's control interface.
// On paper: a close at the entry price with realistic fills on and off, and
// everything it leaves behind (ledger, fill row, CSV row, event, state
// file). Live, on the fake exchange with a registered key, with positions the
// engine adopts from its own recent signals: close-all past an order that did
// not fill, a partial fill, two closes of one position at once, and a close
// racing the tick's take-profit while the order is held at the exchange:
// always one sell, one credit and one CSV row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/clock.h"
#include "engine/model/records.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/controlled_engine.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/seeded_signal.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using nlohmann::json;
using namespace std::chrono_literals;

// SetUp registers the test key's public half with the fake exchange under this id, and start()
// hands the engine the same id, so the signed requests match.
constexpr const char* kKeyId = "manual-close-key-01";
// This is the exact detail text of a close that did not fully fill. The close-all and partial-fill
// tests compare it byte for byte, including the dash.
const std::string kNoFill =
    "Close order did not fill (no buyers at this price right now) — position is still held and "
    "managed; try again shortly";

// Games the scan never shows unless a test lists them.
std::string ticker(const std::string& code) { return game_market(code + "ZZZ").ticker; }
// Both helpers add ZZZ to the code, so a position's ticker and question come from one game_market
// entry.
std::string question(const std::string& code) { return game_market(code + "ZZZ").title; }

// Gathers the close reasons in file order, from trade CSV rows that carry one as a whole field. A
// row with two matching fields would add both.
std::vector<std::string> csv_reasons(const fs::path& csv) {
  std::vector<std::string> reasons;
  const TradeCsvRows rows = read_trade_csv(csv);
  for (const auto& row : rows.rows) {
    for (const char* reason : {"MANUAL_API", "MANUAL_API_ALL", "TP", "SL"}) {
      if (std::find(row.begin(), row.end(), reason) != row.end()) reasons.push_back(reason);
    }
  }
  return reasons;
}

// --- on paper --------------------------------------------------------------------------

class PaperManualClose : public ::testing::Test {
 protected:
  // The engine log is printed only for a failed test, so passing runs stay quiet.
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- engine log ---\n" << engine_.log() << "\n";
  }

  // A position of the ledger (state file) with its open fill row.
  Json position(const std::string& code, double entry, double shares, double entry_fee) {
    // The position opened five minutes ago. Its signal row is seeded into the database before the
    // engine starts, so the close has an open fill row to mark closed.
    const double opened = now_seconds() - 300;
    const long long signal =
        seed_open_signal(engine_.db_path(), ticker(code), question(code), true, entry, opened);
    // cost is entry × shares, for example 0.40 × 10 = 4.00, and fair_price sits 0.1 above entry.
    // signal_id ties this ledger position to the seeded row.
    return {{"market_id", ticker(code)},
            {"question", question(code)},
            {"token_id", ticker(code) + "|YES"},
            {"side", "YES"},
            {"entry_price", entry},
            {"fair_price", entry + 0.1},
            {"shares", shares},
            {"cost", entry * shares},
            {"entry_fee", entry_fee},
            {"entry_time", opened},
            {"source", "market_fav_hockey"},
            {"signal_id", signal}};
  }

  TempDir dir_;
  // The engine is declared after dir_, so the temporary directory exists before the engine is
  // built on its path. The engine is also destroyed before the directory is.
  ControlledEngine engine_{dir_.path()};
};

TEST_F(PaperManualClose, AClosePricedAtTheEntryPriceLeavesItsRowsEventAndState) {
  // This is the entry fee for 10 contracts at 0.40. AAA carries it, and BBB is written with no
  // entry fee.
  const double fee = kalshi_taker_fee(10, 0.40);
  const Json state = {{"balance", 80.0},
                      {"open_positions", Json::array({position("AAA", 0.40, 10, fee),
                                                      position("BBB", 0.40, 10, 0)})}};
  // The state file must be on disk before start, because the engine loads both positions from it.
  write_file(engine_.state_path(), state.dump());
  engine_.start();
  // The closed trades the page polls for: none yet, then each close at the next call.
  const auto closed_trades = [&] {
    // Market ids come in the order the route returns them, which is newest close first.
    std::vector<std::string> markets;
    for (const auto& row : engine_.get("/trades?limit=500").body)
      markets.push_back(row["market_id"]);
    return markets;
  };
  // The route is asked twice before any close, so repeated polls are shown to stay empty.
  EXPECT_EQ(closed_trades(), std::vector<std::string>{});
  EXPECT_EQ(closed_trades(), std::vector<std::string>{});

  // Realistic fills (the default): both fees come off.
  const ControlReply realistic = engine_.post("/positions/" + ticker("AAA") + "/close");
  ASSERT_EQ(realistic.status, 200) << realistic.text;
  EXPECT_EQ(closed_trades(), std::vector<std::string>{ticker("AAA")});
  // Realistic fills close at the 0.40 entry price with an exit fee equal to the entry fee. That
  // gives pnl = −2 × fee, and pnl_pct divides this by the 4.00 cost.
  EXPECT_EQ(realistic.body, (Json{{"market_id", ticker("AAA")},
                                  {"question", question("AAA")},
                                  {"side", "YES"},
                                  {"shares", 10.0},
                                  {"entry_price", 0.4},
                                  {"close_price", 0.4},
                                  {"pnl", round_to(-2 * fee, 4)},
                                  {"pnl_pct", round_to(-2 * fee / 4.0, 4)},
                                  {"reason", "MANUAL_API"}}));

  // Plain fills: the close gives back the cost.
  ASSERT_EQ(engine_.call("PATCH", "/config", R"({"paper_realistic_fills": false})").status, 200);
  // With realistic fills off, BBB's close returns exactly its 4.00 cost, so its pnl is 0.
  const ControlReply plain = engine_.post("/positions/" + ticker("BBB") + "/close");
  ASSERT_EQ(plain.status, 200) << plain.text;
  EXPECT_EQ(plain.body["pnl"], 0.0);
  // The newest close comes first, so BBB now leads AAA.
  EXPECT_EQ(closed_trades(), (std::vector<std::string>{ticker("BBB"), ticker("AAA")}));

  EXPECT_EQ(engine_.get("/positions").body, Json::array());
  const Json status = engine_.get("/status").body;
  // The balance is 80, plus AAA's 4.00 less one fee, plus BBB's full 4.00. The realized pnl counts
  // both of AAA's fees.
  EXPECT_NEAR(status["balance"].get<double>(), 80.0 + (4.0 - fee) + 4.0, 1e-4);
  EXPECT_EQ(status["total_trades"], 2);
  // A pnl of exactly zero counts as a loss, so BBB's close at cost is one of the two losses.
  EXPECT_EQ(status["wins"], 0);
  EXPECT_EQ(status["losses"], 2);
  EXPECT_NEAR(status["realized_pnl"].get<double>(), -2 * fee, 1e-4);

  std::vector<std::string> closed;
  // Reads the fill rows straight from the database file, not through the control routes.
  for (const FillRow& row : read_fill_rows(engine_.db_path().string())) {
    if (row.closed) closed.push_back(row.market_id + " " + row.close_reason);
  }
  EXPECT_EQ(closed, (std::vector<std::string>{ticker("AAA") + " MANUAL_API",
                                              ticker("BBB") + " MANUAL_API"}));
  EXPECT_EQ(csv_reasons(engine_.csv_path()),
            (std::vector<std::string>{"MANUAL_API", "MANUAL_API"}));

  // Only manual_close events are kept, and each one's text is reason, side and question.
  const Json events = engine_.get("/events").body;
  std::vector<std::string> texts;
  for (const auto& e : events) {
    if (e["kind"] == "manual_close") texts.push_back(e["text"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"MANUAL_API: YES " + question("AAA"),
                                             "MANUAL_API: YES " + question("BBB")}));

  // The state file on disk already shows both closes while the engine is still running.
  const json file = engine_.state_file();
  EXPECT_TRUE(file["open_positions"].empty()) << file.dump();
  EXPECT_EQ(file["total_trades"], 2);
  EXPECT_NEAR(file["balance"].get<double>(), 80.0 + (4.0 - fee) + 4.0, 1e-4);

  // An id that matches no open position gets 404, and the detail lists the kinds of id a close
  // accepts.
  const ControlReply unknown = engine_.post("/positions/KX-NOPE/close");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["detail"],
            "No open position with id='KX-NOPE'.  Use one of: market_id, order_id, token_id.");

  // The log line gives the price as a percentage and the pnl with a sign, for example 0.40 becomes
  // 40.00% and $+0.00 (+0.0%).
  const std::string log = engine_.log();
  EXPECT_NE(log.find("[API] CLOSED YES " + question("BBB") +
                     " @ 40.00% | P&L $+0.00 (+0.0%) | reason=MANUAL_API"),
            std::string::npos);
}

TEST_F(PaperManualClose, DepositsRaiseBalanceAndStartingBalance) {
  // With no state file, the engine starts from a 100 balance, so a deposit of 50 raises both
  // balance and starting balance to 150.
  engine_.start();
  const ControlReply done = engine_.post("/paper/deposit?amount=50");
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body,
            (Json{{"deposited", 50.0}, {"balance", 150.0}, {"starting_balance", 150.0}}));
  EXPECT_EQ(engine_.get("/status").body["balance"], 150.0);
  EXPECT_EQ(engine_.get("/events?limit=1").body[0]["text"], "Paper deposit +$50.00");

  // Zero, negative and non-finite amounts parse as numbers but are refused with 400. A missing or
  // non-numeric amount fails with 422, and none of them change the balance.
  for (const char* amount : {"0", "-5", "nan", "inf", "-inf"}) {
    const ControlReply refused = engine_.post(std::string("/paper/deposit?amount=") + amount);
    EXPECT_EQ(refused.status, 400) << amount;
    EXPECT_EQ(refused.body["detail"], "amount must be a positive number.") << amount;
  }
  EXPECT_EQ(engine_.post("/paper/deposit").status, 422);  // no amount
  EXPECT_EQ(engine_.post("/paper/deposit?amount=ten").status, 422);
  EXPECT_EQ(engine_.get("/status").body["balance"], 150.0);

  // The balance reaches the state file at its next write (here the final one
  // at shutdown), and pct_of_start counts the deposit as principal.
  engine_.stop();
  const json file = engine_.state_file();
  EXPECT_EQ(file["balance"], 150.0) << file.dump();
  // 150 against a starting balance of 150 gives 0%.
  EXPECT_EQ(file["pct_of_start"], 0.0);
}

// --- live ------------------------------------------------------------------------------

class LiveManualClose : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake exchange gets the public half of the test key, one series, one market quoted at
    // 0.49/0.50, and 10000 cents, which is $100.00. The private half goes into key.pem for the
    // engine to sign with.
    const auto& key = test_rsa_key();
    exchange_.set_public_key(key.public_pem, kKeyId);
    exchange_.set_series(series_rows({{"KXNHLGAME", "NHL Game"}}));
    // One market in every scan, so every tick runs through.
    exchange_.set_markets(
        "KXNHLGAME",
        market_rows({{.ticker = "KXNHLGAME-26MAR01BOSNYR-BOS", .yes_ask = 0.50, .yes_bid = 0.49}}));
    exchange_.set_balance_cents(10000);
    write_file(dir_ / "key.pem", key.private_pem);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- engine log ---\n" << engine_.log() << "\n";
  }

  // Positions of 10 contracts at 0.40 that the engine adopts from its own
  // recent live signals.
  void hold(const std::vector<std::string>& codes) {
    // For each code, a live signal from ten minutes ago is seeded, and the exchange reports a
    // matching position of 10 contracts costing 4.0. The engine adopts a position only when it
    // finds both.
    json rows = json::array();
    for (const std::string& code : codes) {
      // The live engine's database (db_path() names it only once started live).
      seed_open_signal(engine_.data() / mode_files(false).db, ticker(code), question(code), false,
                       0.40, now_seconds() - 600);
      rows.push_back(position_row(ticker(code), 10, 4.0));
    }
    exchange_.set_positions(rows);
  }

  void start() {
    // Starts live against the fake exchange with a one-second tick interval. The key id and the
    // key file path go in through the environment.
    engine_.start({.simulation = false,
                   .exchange = exchange_.base_url(),
                   .extra_args = {"--interval", "1"},
                   .env = {{"KALSHI_API_KEY_ID", kKeyId},
                           {"KALSHI_PRIVATE_KEY_PATH", (dir_ / "key.pem").string()}}});
  }

  std::vector<std::string> open_ids() const {
    std::vector<std::string> ids;
    for (const auto& p : engine_.get("/positions").body) ids.push_back(p["market_id"]);
    return ids;
  }

  bool holds(std::size_t count) {
    // Polls until the engine lists exactly count open positions. It is false if that never happens
    // within eventually's wait.
    return eventually([&] { return open_ids().size() == count; });
  }

  // Sell orders sent to the exchange (a YES holding sells on the ask side).
  int sells() const {
    // Only orders whose side is "ask" are counted. An order without a side counts as nothing.
    int n = 0;
    for (const json& order : exchange_.orders()) n += order.value("side", "") == "ask" ? 1 : 0;
    return n;
  }

  // The fake exchange is declared first, so it is destroyed last, after the engine that talks to
  // it.
  FakeExchange exchange_;
  TempDir dir_;
  ControlledEngine engine_{dir_.path()};
};

TEST_F(LiveManualClose, CloseAllGoesOnWhenTheSecondOfThreeDoesNotFill) {
  hold({"AAA", "BBB", "CCC"});
  // Only BBB's sell is set to fill nothing, so AAA and CCC fill.
  FakeOrderBehaviour orders;
  orders.update_positions = true;
  orders.fill_by_ticker[ticker("BBB")] = FakeOrderBehaviour::Fill::kNone;
  exchange_.set_order_behaviour(orders);
  start();
  ASSERT_TRUE(holds(3));
  EXPECT_EQ(engine_.get("/status").body["dry_run"], false);

  const ControlReply reply = engine_.post("/positions/close-all");
  ASSERT_EQ(reply.status, 200) << reply.text;
  // Close-all keeps going past BBB's failure. AAA and CCC close in order, and BBB is reported with
  // 502 and stays open.
  EXPECT_EQ(reply.body["closed_count"], 2);
  EXPECT_EQ(reply.body["failed_count"], 1);
  ASSERT_EQ(reply.body["closed"].size(), 2u);
  EXPECT_EQ(reply.body["closed"][0]["market_id"], ticker("AAA"));
  EXPECT_EQ(reply.body["closed"][1]["market_id"], ticker("CCC"));
  EXPECT_EQ(reply.body["closed"][1]["reason"], "MANUAL_API_ALL");
  EXPECT_EQ(reply.body["failed"], Json::array({{{"market_id", ticker("BBB")},
                                                {"question", question("BBB")},
                                                {"side", "YES"},
                                                {"error", kNoFill},
                                                {"status", 502}}}));
  EXPECT_EQ(open_ids(), std::vector<std::string>{ticker("BBB")});
  // Three sells reached the exchange, including BBB's unfilled one, but only two CSV rows and two
  // trades are booked.
  EXPECT_EQ(sells(), 3);
  EXPECT_EQ(csv_reasons(engine_.csv_path()),
            (std::vector<std::string>{"MANUAL_API_ALL", "MANUAL_API_ALL"}));
  EXPECT_EQ(engine_.get("/status").body["total_trades"], 2);

  // A deposit is for simulations only.
  const ControlReply deposit = engine_.post("/paper/deposit?amount=50");
  // Deposits are refused with 403 when the engine runs live.
  EXPECT_EQ(deposit.status, 403);
  EXPECT_EQ(deposit.body["detail"], "Deposit is paper-only; refused on the live bot.");
}

TEST_F(LiveManualClose, APartialFillKeepsTheRestAndIsBooked) {
  hold({"AAA"});
  FakeOrderBehaviour orders;
  // 4 of the 10 contracts fill, at an average of 0.45.
  orders.fill = FakeOrderBehaviour::Fill::kPartial;
  orders.partial_count = 4;
  orders.average_fill_price = "0.4500";
  exchange_.set_order_behaviour(orders);
  start();
  ASSERT_TRUE(holds(1));

  const ControlReply reply = engine_.post("/positions/" + ticker("AAA") + "/close");
  // A partial fill still answers 502 with the no-fill text, but the part that filled is booked.
  EXPECT_EQ(reply.status, 502) << reply.text;
  EXPECT_EQ(reply.body["detail"], kNoFill);
  const Json positions = engine_.get("/positions").body;
  ASSERT_EQ(positions.size(), 1u);
  // 10 − 4 = 6 contracts remain, at a cost of 6 × 0.40 = 2.4.
  EXPECT_EQ(positions[0]["shares"], 6.0);
  EXPECT_EQ(positions[0]["cost"], 2.4);
  const Json status = engine_.get("/status").body;
  // The realized pnl is 4 × (0.45 − 0.40) = 0.20. total_trades stays 0 because the position is
  // still open.
  EXPECT_NEAR(status["realized_pnl"].get<double>(), 4 * 0.05, 1e-9);
  EXPECT_EQ(status["total_trades"], 0);
  // The state file shows the 6 remaining contracts only at a later write, so the test waits for
  // it.
  ASSERT_TRUE(eventually([&] {
    const json file = engine_.state_file();
    return file.is_object() && file["open_positions"].size() == 1 &&
           file["open_positions"][0]["shares"] == 6.0;
  }));
  // A partial fill writes no CSV row.
  EXPECT_TRUE(read_trade_csv(engine_.csv_path()).rows.empty());
  EXPECT_EQ(sells(), 1);
}

TEST_F(LiveManualClose, TwoClosesOfOnePositionAtOnceSellItOnce) {
  hold({"AAA"});
  // The 1.5 s delay on the order endpoint keeps the first close's sell at the exchange long enough
  // for the second request to arrive meanwhile.
  exchange_.set_delay("/portfolio/events/orders", 1.5);
  start();
  ASSERT_TRUE(holds(1));

  const std::string path = "/positions/" + ticker("AAA") + "/close";
  ControlReply first, second;
  std::thread a([&] { first = engine_.post(path); });
  std::thread b([&] { second = engine_.post(path); });
  a.join();
  b.join();
  std::vector<int> statuses = {first.status, second.status};
  // The statuses are sorted because either thread may win. The loser finds no open position and
  // gets 404.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 404})) << first.text << "\n" << second.text;
  // A single sell, a single CSV row and a single trade show that the position was sold once.
  EXPECT_EQ(sells(), 1);
  EXPECT_EQ(csv_reasons(engine_.csv_path()), std::vector<std::string>{"MANUAL_API"});
  EXPECT_EQ(engine_.get("/status").body["total_trades"], 1);
  EXPECT_TRUE(open_ids().empty());
}

TEST_F(LiveManualClose, ACloseRacingTheTakeProfitFindsItSoldOnce) {
  hold({"AAA"});
  // The held market in the scan at a take-profit price; its sell is held.
  exchange_.set_markets("KXNHLGAME",
                        market_rows({{.ticker = ticker("AAA"), .yes_ask = 0.60, .yes_bid = 0.59}}));
  // AAA is quoted at 0.59/0.60, well above its 0.40 entry, so the tick's take-profit sells it. The
  // 2 s delay below holds that sell at the exchange.
  FakeOrderBehaviour orders;
  orders.update_positions = true;
  exchange_.set_order_behaviour(orders);
  exchange_.set_delay("/portfolio/events/orders", 2.0);
  start();

  // The tick's sell is at the exchange: a close by hand now.
  ASSERT_TRUE(eventually([&] { return exchange_.in_flight("/portfolio/events/orders") == 1; }));
  // The tick has already taken the position, so the manual close finds nothing to close and gets
  // 404, and no second sell is sent.
  const ControlReply reply = engine_.post("/positions/" + ticker("AAA") + "/close");
  EXPECT_EQ(reply.status, 404) << reply.text;

  EXPECT_EQ(sells(), 1);
  EXPECT_TRUE(open_ids().empty());
  // The tick writes its rows just after it lets go of the position.
  const auto closed_reasons = [&] {
    // Only closed fill rows are kept, read straight from the database file.
    std::vector<std::string> closed;
    for (const FillRow& row : read_fill_rows(engine_.db_path().string())) {
      if (row.closed) closed.push_back(row.close_reason);
    }
    return closed;
  };
  EXPECT_TRUE(eventually([&] { return !closed_reasons().empty(); }));
  // The only closed row is the tick's TP, and there is no MANUAL_API row.
  EXPECT_EQ(closed_reasons(), std::vector<std::string>{"TP"});
  EXPECT_TRUE(eventually([&] { return !csv_reasons(engine_.csv_path()).empty(); }));
  EXPECT_EQ(csv_reasons(engine_.csv_path()), std::vector<std::string>{"TP"});
  const Json status = engine_.get("/status").body;
  // One trade is booked, and it is a win, because it sold above the entry price.
  EXPECT_EQ(status["total_trades"], 1);
  EXPECT_EQ(status["wins"], 1);
}

}  // namespace
}  // namespace quorvane::testing
