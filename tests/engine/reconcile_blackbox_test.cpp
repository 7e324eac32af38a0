// The built engine, live on the fake exchange with a test key from the
// environment, reconciling its ledger with the exchange: adoption of its own
// recent positions (and not the user's), misses and the orphan drop,
// settlements booked between two settlement-cache refreshes, positions on
// several pages, a failed positions read, and a paper engine that never asks.
// Each reconciliation pass reads the positions once, so the fake's position
// sequence says what every pass sees. Checked from the log, the state file
// and the signal database.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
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

constexpr const char* kKeyId = "reconcile-test-key";
constexpr const char* kSeries = "KXNHLGAME";
constexpr double kHour = 3600.0;
// The signal database of both modes, so signals seeded before a start are the engine's.
constexpr const char* kDb = "signals.db";

// Tickers the scan never shows, so no exit prices them.
std::string ticker(const std::string& code) { return game_market(code + "ZZZ").ticker; }

std::string question(const std::string& code) { return game_market(code + "ZZZ").title; }

json settlement_row(const std::string& code, const std::string& result) {
  return {{"ticker", ticker(code)},
          {"market_result", result},
          {"settled_time", utc_iso_text(now_seconds() - 60)}};
}

enum class Fill { kNone, kOpen, kClosed };

class ReconcileBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& key = test_rsa_key();
    exchange_.set_public_key(key.public_pem, kKeyId);
    exchange_.set_series(series_rows({{kSeries, "NHL Game"}}));
    // One market in every scan, so ticks run to their state write.
    MarketRow market = game_market("BOSNYR");
    market.yes_ask = 0.50;
    market.yes_bid = 0.49;
    exchange_.set_markets(kSeries, market_rows({market}));
    exchange_.set_balance_cents(10000);
    std::ofstream(dir_ / "key.pem") << key.private_pem;
    // The schema exists before the engine starts, so signals can be seeded.
    SignalLogger(db(), false).close();
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  std::string db() const { return (dir_ / kDb).string(); }

  // An entered signal `age` seconds old for the code's YES side; returns its id.
  long long seed_signal(const std::string& code, double age, bool paper, Fill fill,
                        const std::string& side = "YES") {
    Signal s;
    s.market.condition_id = ticker(code);
    s.market.question = question(code);
    s.side = side;
    s.confidence = "MED";
    s.entry_price = 0.45;
    s.fair_price = 0.55;
    s.source = "market_fav_hockey";
    long long id;
    {
      SignalLogger logger(db(), paper);
      id = logger.log_signal(s, true, 2.0);
      if (fill != Fill::kNone) logger.log_open(id, now_seconds() - age);
      if (fill == Fill::kClosed) logger.log_close(id, now_seconds() - age / 2, "TP", 0.6, 0.5, 0.2);
    }
    exec("UPDATE signals SET ts_utc = " + std::to_string(now_seconds() - age) +
         " WHERE id = " + std::to_string(id));
    return id;
  }

  void exec(const std::string& sql) { db_exec(db(), sql); }

  void start_engine(bool paper = false) {
    command_ = {.simulation = paper,
                .sports_mode = false,
                .data_dir = dir_.path(),
                .db = kDb,
                .exchange = exchange_.base_url(),
                .interval = 1};
    auto env = offline_env(dir_.path());
    env["KALSHI_API_KEY_ID"] = kKeyId;
    env["KALSHI_PRIVATE_KEY_PATH"] = (dir_ / "key.pem").string();
    env["QUORVANE_KALSHI_HOST"] = exchange_.base_url();
    engine_ = std::make_unique<EngineProcess>(command_.args(), env);
  }

  void stop_engine() {
    engine_->signal(SIGTERM);
    ASSERT_TRUE(engine_->wait(30s).has_value());
  }

  int count_in_log(const std::string& text) const {
    const std::string log = engine_->err();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Waits until `ticks` more ticks have finished, their state writes included:
  // a tick writes the state file after its "candidates" line, so the line of
  // the tick after them is awaited too.
  bool wait_ticks(int ticks) {
    const int seen = count_in_log("  candidates: ");
    return eventually([&] { return count_in_log("  candidates: ") >= seen + ticks + 1; }, 60s);
  }

  bool log_has(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return engine_->wait_for_log(text, limit);
  }

  json state() const {
    std::ifstream in(command_.state_path());
    json doc = json::parse(in, nullptr, false);
    return doc.is_discarded() ? json::object() : doc;
  }

  std::vector<std::string> open_tickers() const {
    std::vector<std::string> out;
    for (const json& p : state().value("open_positions", json::array()))
      out.push_back(p.value("market_id", ""));
    return out;
  }

  FakeExchange exchange_;
  TempDir dir_;
  EngineCommand command_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(ReconcileBlackBox, APaperEngineNeverReadsTheAccount) {
  exchange_.set_positions(json::array({position_row(ticker("AAA"), 5, 2.0)}));
  seed_signal("AAA", 1 * kHour, false, Fill::kNone);
  start_engine(true);
  ASSERT_TRUE(wait_ticks(3));
  for (const auto& r : exchange_.requests())
    EXPECT_NE(r.api_path.rfind("/portfolio", 0), 0u) << r.api_path;
  EXPECT_EQ(count_in_log("[RECONCILE]"), 0);
  EXPECT_TRUE(open_tickers().empty());
}

// Five exchange positions, each with a signal of its own: only the engine's
// own recent live signals without a closed fill bring a position back.
TEST_F(ReconcileBlackBox, AdoptsItsOwnRecentPositionsAndReportsTheRest) {
  exchange_.set_positions(
      json::array({position_row(ticker("AAA"), 5, 2.0), position_row(ticker("BBB"), 4, 2.0),
                   position_row(ticker("CCC"), 3, 1.5), position_row(ticker("DDD"), 2, 1.0),
                   position_row(ticker("EEE"), -6, 3.0)}));
  const long long fresh = seed_signal("AAA", 5 * kHour, false, Fill::kNone);
  const long long held = seed_signal("BBB", 5 * kHour, false, Fill::kOpen);
  seed_signal("CCC", 5 * kHour, false, Fill::kClosed);
  seed_signal("DDD", 7 * kHour, false, Fill::kNone);
  seed_signal("EEE", 1 * kHour, true, Fill::kNone, "NO");  // a paper spell's signal
  start_engine();

  ASSERT_TRUE(log_has("[RECONCILE] Startup sync complete"));
  const std::string log = engine_->err();
  EXPECT_NE(log.find("[RECONCILE] Adopted untracked Kalshi position from recent signal #" +
                     std::to_string(fresh) + ": YES " + ticker("AAA") +
                     " 5x @ 0.40 (cost $2.00) — bot will now manage TP/SL"),
            std::string::npos);
  EXPECT_NE(log.find("[RECONCILE] Re-attached untracked Kalshi position from recent signal #" +
                     std::to_string(held) + ": YES " + ticker("BBB") +
                     " 4x @ 0.50 (cost $2.00) — bot will now manage TP/SL"),
            std::string::npos);
  for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
           {"CCC", "YES " + ticker("CCC") + " 3x @ 0.50 (cost $1.50)"},
           {"DDD", "YES " + ticker("DDD") + " 2x @ 0.50 (cost $1.00)"},
           {"EEE", "NO " + ticker("EEE") + " 6x @ 0.50 (cost $3.00)"}}) {
    EXPECT_NE(log.find("[RECONCILE] Untracked Kalshi position: " + text +
                       " — bot will NOT manage this (no recent matching signal)"),
              std::string::npos)
        << code;
  }
  EXPECT_NE(log.find("[RECONCILE] Startup sync complete — local:2 kalshi:5 dropped:0 untracked:3"),
            std::string::npos);
  EXPECT_NE(log.find("[RECONCILE] Balance: $100.00 → $100.00 (Kalshi cash $100.00 − bank $0.00)"),
            std::string::npos);

  // The untracked ones are reported at every pass.
  ASSERT_TRUE(wait_ticks(1));
  EXPECT_GE(count_in_log("[RECONCILE] Untracked Kalshi position: YES " + ticker("CCC")), 2);
  ASSERT_TRUE(eventually([&] { return open_tickers().size() == 2; }));
  const json positions = state()["open_positions"];
  for (const json& p : positions) {
    if (p["market_id"] == ticker("AAA")) {
      EXPECT_EQ(p["side"], "YES");
      EXPECT_DOUBLE_EQ(p["shares"].get<double>(), 5.0);
      EXPECT_DOUBLE_EQ(p["cost"].get<double>(), 2.0);
      EXPECT_DOUBLE_EQ(p["entry_price"].get<double>(), 0.4);
      EXPECT_EQ(p["source"], "market_fav_hockey");
      EXPECT_EQ(p["question"], question("AAA"));
    }
  }
  // A new fill row for the adopted signal, none for the re-attached one.
  EXPECT_EQ(db_rows(db(), "SELECT COUNT(*) FROM fills WHERE signal_id = " + std::to_string(fresh) +
                              " AND closed_ts IS NULL"),
            (std::vector<Row>{{"1"}}));
  EXPECT_EQ(db_rows(db(), "SELECT COUNT(*) FROM fills WHERE signal_id = " + std::to_string(held)),
            (std::vector<Row>{{"1"}}));

  // Restarted, it takes its position back through the fill row it opened.
  stop_engine();
  start_engine();
  ASSERT_TRUE(log_has("[RECONCILE] Startup sync complete"));
  EXPECT_NE(engine_->err().find("[RECONCILE] Re-attached untracked Kalshi position from recent "
                                "signal #" +
                                std::to_string(fresh) + ": YES " + ticker("AAA")),
            std::string::npos);
  EXPECT_EQ(count_in_log("[RECONCILE] Adopted"), 0);
  EXPECT_EQ(db_rows(db(), "SELECT COUNT(*) FROM fills WHERE signal_id = " + std::to_string(fresh)),
            (std::vector<Row>{{"1"}}));
}

// Pass 0 (start-up) adopts both; P is missing for two passes and comes back,
// its count starting again; Q is missing for three and is dropped, without
// any change of money and without closing its fill row.
TEST_F(ReconcileBlackBox, MissesCountUpResetAndDropAtTheThird) {
  const json p = position_row(ticker("PPP"), 5, 2.0);
  const json q = position_row(ticker("QQQ"), 4, 2.0);
  exchange_.set_positions_sequence(
      json::array({json::array({p, q}), json::array(), json::array(), json::array({p}),
                   json::array(), json::array({p})}));
  seed_signal("PPP", 1 * kHour, false, Fill::kNone);
  const long long q_signal = seed_signal("QQQ", 1 * kHour, false, Fill::kNone);
  start_engine();

  ASSERT_TRUE(log_has("[RECONCILE] Dropping orphan local position after 3 misses: YES " +
                      question("QQQ") + " (cost $2.00) — not on Kalshi, no settlement found"));
  ASSERT_TRUE(log_has("[RECONCILE] Local position missing on Kalshi (1/3): YES " + ticker("PPP")));
  ASSERT_TRUE(wait_ticks(3));
  const std::string log = engine_->err();
  const std::string p_missing = "[RECONCILE] Local position missing on Kalshi (";
  // P: 1/3, 2/3, back, then 1/3 again; never 3/3.
  EXPECT_EQ(count_in_log(p_missing + "1/3): YES " + ticker("PPP") + " " + question("PPP")), 2);
  EXPECT_EQ(count_in_log(p_missing + "2/3): YES " + ticker("PPP")), 1);
  EXPECT_EQ(count_in_log("Dropping orphan local position after 3 misses: YES " + question("PPP")),
            0);
  EXPECT_EQ(count_in_log(p_missing + "2/3): YES " + ticker("QQQ")), 1);

  EXPECT_EQ(open_tickers(), std::vector<std::string>{ticker("PPP")});
  const json s = state();
  EXPECT_DOUBLE_EQ(s["balance"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(s["realized_pnl"].get<double>(), 0.0);
  EXPECT_EQ(s["total_trades"], 0);
  EXPECT_EQ(
      db_rows(db(), "SELECT closed_ts FROM fills WHERE signal_id = " + std::to_string(q_signal)),
      (std::vector<Row>{{"NULL"}}));
}

// The start-up read of the settlements fails, so the cache is stamped empty
// for a minute; the three positions vanish at the next pass and their
// settlements are read again in that pass and booked at once.
TEST_F(ReconcileBlackBox, SettlementsBetweenTwoCacheRefreshesAreBooked) {
  exchange_.set_settlements(json::array(
      {settlement_row("WIN", "yes"), settlement_row("LOS", "yes"), settlement_row("VOI", "void")}));
  exchange_.fail_next("/portfolio/settlements", 1, 503);
  const long long win = seed_signal("WIN", 1 * kHour, false, Fill::kNone);
  const long long loss = seed_signal("LOS", 1 * kHour, false, Fill::kNone, "NO");
  const long long voided = seed_signal("VOI", 1 * kHour, false, Fill::kNone);
  exchange_.set_positions_sequence(json::array(
      {json::array({position_row(ticker("WIN"), 5, 2.0), position_row(ticker("LOS"), -4, 2.0),
                    position_row(ticker("VOI"), 10, 3.0)}),
       json::array()}));
  start_engine();

  ASSERT_TRUE(log_has("[RECONCILE] Settled VOID"));
  ASSERT_TRUE(wait_ticks(1));
  const std::string log = engine_->err();
  EXPECT_NE(log.find("[RECONCILE] Settled YES: YES " + question("WIN") +
                     " shares=5 cost=$2.00 proceeds=$5.00 pnl=$+3.00"),
            std::string::npos);
  EXPECT_NE(log.find("[RECONCILE] Settled YES: NO " + question("LOS") +
                     " shares=4 cost=$2.00 proceeds=$0.00 pnl=$-2.00"),
            std::string::npos);
  EXPECT_NE(log.find("[RECONCILE] Settled VOID: YES " + question("VOI") +
                     " shares=10 cost=$3.00 proceeds=$3.00 pnl=$+0.00"),
            std::string::npos);
  EXPECT_EQ(count_in_log("Local position missing on Kalshi"), 0);

  const auto rows = db_rows(db(),
                            "SELECT signal_id, close_reason, close_price, pnl FROM fills "
                            "WHERE closed_ts IS NOT NULL ORDER BY signal_id");
  EXPECT_EQ(rows, (std::vector<Row>{{std::to_string(win), "SETTLE_WIN", "1.0", "3.0"},
                                    {std::to_string(loss), "SETTLE_LOSS", "0.0", "-2.0"},
                                    {std::to_string(voided), "SETTLE_VOID", "0.3", "0.0"}}));
  const json s = state();
  EXPECT_TRUE(s["open_positions"].empty());
  EXPECT_EQ(s["total_trades"], 3);
  EXPECT_EQ(s["wins"], 1);
  EXPECT_EQ(s["losses"], 1);
  EXPECT_DOUBLE_EQ(s["realized_pnl"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(s["balance"].get<double>(), 100.0);  // the cash step's, not the settlement's

  // A live settlement writes no closed-trade row.
  std::ifstream csv(dir_ / "veltrix_trades.csv");
  std::string line;
  int lines = 0;
  while (std::getline(csv, line)) ++lines;
  EXPECT_EQ(lines, 1);
}

// Every settlements read fails while R is missing: at its third miss it is
// kept (it may have settled); once a read answers without it, it is dropped.
TEST_F(ReconcileBlackBox, ANoShowIsKeptWhileSettlementsCannotBeRead) {
  exchange_.set_positions_sequence(
      json::array({json::array({position_row(ticker("RRR"), 5, 2.0)}), json::array()}));
  exchange_.fail_next("/portfolio/settlements", 1000, 500);
  seed_signal("RRR", 1 * kHour, false, Fill::kNone);
  start_engine();

  ASSERT_TRUE(log_has("[RECONCILE] Local position missing on Kalshi (2/3): YES " + ticker("RRR")));
  const std::string kept = "[RECONCILE] Keeping local position missing on Kalshi (3/3): YES " +
                           question("RRR") +
                           " — settlements could not be read, checking again next pass";
  ASSERT_TRUE(eventually([&] { return count_in_log(kept) >= 2; }, 60s));
  ASSERT_TRUE(wait_ticks(1));
  EXPECT_EQ(open_tickers(), std::vector<std::string>{ticker("RRR")});
  EXPECT_EQ(count_in_log("Dropping orphan"), 0);

  exchange_.fail_next("/portfolio/settlements", 0, 500);
  ASSERT_TRUE(
      log_has("[RECONCILE] Dropping orphan local position after 3 misses: YES " + question("RRR")));
  ASSERT_TRUE(wait_ticks(1));
  EXPECT_TRUE(open_tickers().empty());
}

// One position per page: the second page's is adopted and then matched at
// every pass, never counted missing.
TEST_F(ReconcileBlackBox, PositionsOnTwoPagesAreAllMatched) {
  exchange_.set_page_size(1);
  exchange_.set_positions(
      json::array({position_row(ticker("ONE"), 5, 2.0), position_row(ticker("TWO"), 4, 2.0)}));
  seed_signal("ONE", 1 * kHour, false, Fill::kNone);
  seed_signal("TWO", 1 * kHour, false, Fill::kNone);
  start_engine();

  ASSERT_TRUE(
      log_has("[RECONCILE] Startup sync complete — local:2 kalshi:2 dropped:0 untracked:0"));
  ASSERT_TRUE(wait_ticks(3));
  EXPECT_EQ(count_in_log("Local position missing on Kalshi"), 0);
  EXPECT_EQ(open_tickers().size(), 2u);
  int second_pages = 0;
  for (const auto& r : exchange_.requests("/portfolio/positions"))
    if (r.param("cursor")) ++second_pages;
  EXPECT_GE(second_pages, 4);
}

// While positions cannot be read nothing changes, not even the balance; once
// they can, the balance follows the exchange cash again.
TEST_F(ReconcileBlackBox, AFailedPositionsReadChangesNothing) {
  exchange_.set_positions(json::array({position_row(ticker("AAA"), 5, 2.0)}));
  seed_signal("AAA", 1 * kHour, false, Fill::kNone);
  start_engine();
  ASSERT_TRUE(log_has("[RECONCILE] Startup sync complete — local:1"));

  exchange_.fail_next("/portfolio/positions", 1000, 500);
  exchange_.set_positions(json::array());
  exchange_.set_balance_cents(15000);
  ASSERT_TRUE(log_has("Kalshi /portfolio/positions failed"));
  ASSERT_TRUE(wait_ticks(3));
  EXPECT_EQ(count_in_log("Local position missing"), 0);
  EXPECT_DOUBLE_EQ(state()["balance"].get<double>(), 100.0);
  EXPECT_EQ(open_tickers().size(), 1u);

  exchange_.fail_next("/portfolio/positions", 0, 500);
  exchange_.set_positions(json::array({position_row(ticker("AAA"), 5, 2.0)}));
  ASSERT_TRUE(log_has("[RECONCILE] Balance: $100.00 → $150.00 (Kalshi cash $150.00 − bank $0.00)"));
  ASSERT_TRUE(eventually([&] { return state().value("balance", 0.0) == 150.0; }));
}

}  // namespace
}  // namespace quorvane::testing
