// The built engine's loop when things go wrong, against the fake exchange: a
// live engine whose orders fail raises one trading-down alert and one
// recovery once orders fill again; a tick that fails (the signal database
// locked by another program) logs "Tick error", waits 10 seconds instead of
// the scan interval, skips its status block and trades on afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/db_write_lock.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* kSeries = "KXNHLGAME";
const char* kKeyId = "health-test-key";

// Up to three one-market games, all at `ask` with a bid one cent under, YES
// quotes only.
json rows_at(double ask, int games = 3) {
  std::vector<MarketRow> rows = hockey_games(games);
  for (MarketRow& row : rows) {
    row.yes_ask = ask;
    row.yes_bid = ask - 0.01;
    row.yes_only = true;
  }
  return market_rows(rows);
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class LoopHealthBlackBox : public ::testing::Test {
 protected:
  void SetUp() override { fake_.set_series(series_rows({{kSeries, "NHL Game"}})); }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  void start(bool simulation, const std::map<std::string, std::string>& extra_env = {}) {
    command_ = {.simulation = simulation,
                .data_dir = dir_.path(),
                .db = "signals.db",
                .exchange = fake_.base_url(),
                .strategy = "market_favorites",
                .interval = 1,
                .harvest = false};
    auto env = offline_env(dir_.path());
    env.insert(extra_env.begin(), extra_env.end());
    engine_ = std::make_unique<EngineProcess>(command_.args(), env);
  }

  int scans() const { return count_of(engine_->err(), "Kalshi scan:"); }
  bool wait_scans(int more) {
    const int seen = scans();
    return eventually([&] { return scans() >= seen + more; });
  }

  std::vector<json> events() const {
    const auto s = read_state_file(command_.state_path());
    if (!s || !s->contains("recent_events")) return {};
    return (*s)["recent_events"].get<std::vector<json>>();
  }

  FakeExchange fake_;
  TempDir dir_;
  EngineCommand command_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(LoopHealthBlackBox, FailingOrdersRaiseOneAlertAndFillingOrdersOneRecovery) {
  const TestKeyPair& key = test_rsa_key();
  fake_.set_public_key(key.public_pem, kKeyId);
  fake_.set_balance_cents(100000);
  FakeOrderBehaviour refused;
  refused.fail_count = 1000000;
  refused.error_status = 400;
  refused.error_body = R"({"error": {"code": "invalid_order", "message": "order rejected"}})";
  fake_.set_order_behaviour(refused);
  // One game: each refused order costs the executor a 2-second look for a fill
  // that landed anyway.
  fake_.set_markets(kSeries, rows_at(0.90, 1));
  write_file(dir_ / "key.pem", key.private_pem);
  start(false,
        {{"KALSHI_API_KEY_ID", kKeyId}, {"KALSHI_PRIVATE_KEY_PATH", (dir_ / "key.pem").string()}});

  ASSERT_TRUE(engine_->wait_for_log(
      "[WATCHDOG] ⚠️ TRADING DOWN — orders are failing (fatal): ", 30s));
  ASSERT_TRUE(wait_scans(2));  // failing all along: still one alert
  std::string log = engine_->err();
  EXPECT_EQ(count_of(log, "TRADING DOWN"), 1) << log;
  EXPECT_NE(
      log.find("[ERROR] [WATCHDOG] ⚠️ TRADING DOWN — orders are failing (fatal): HTTP 400"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" consecutive failures. The bot is still scanning but NOT executing trades."),
            std::string::npos)
      << log;
  EXPECT_EQ(count_of(log, "Trading recovered"), 0);
  ASSERT_TRUE(eventually([&] {
    for (const json& e : events()) {
      if (e["kind"] == "error") return true;
    }
    return false;
  }));
  json alert;
  for (const json& e : events()) {
    if (e["kind"] == "error") alert = e;
  }
  EXPECT_EQ(alert["healthy"], false);
  EXPECT_GE(alert["consecutive_failures"].get<int>(), 2);
  EXPECT_EQ(alert["last_error_kind"], "fatal");
  EXPECT_NE(alert["text"].get<std::string>().find("TRADING DOWN"), std::string::npos);

  // Orders fill again.
  fake_.set_order_behaviour(FakeOrderBehaviour{});
  ASSERT_TRUE(engine_->wait_for_log(
      "[WARNING] [WATCHDOG] ✅ Trading recovered — orders are filling again.\n", 30s));
  ASSERT_TRUE(wait_scans(2));
  log = engine_->err();
  EXPECT_EQ(count_of(log, "Trading recovered"), 1) << log;
  EXPECT_EQ(count_of(log, "TRADING DOWN"), 1) << log;
  ASSERT_TRUE(eventually([&] {
    for (const json& e : events()) {
      if (e["kind"] == "watchdog" && e["healthy"] == true) return true;
    }
    return false;
  }));
  engine_->signal(SIGTERM);
  EXPECT_EQ(engine_->wait(30s), 0);
}

TEST_F(LoopHealthBlackBox, AFailedTickLogsItsErrorWaitsTenSecondsAndTradesOn) {
  fake_.set_markets(kSeries, rows_at(0.50));  // out of the band: nothing to log or buy
  start(true);
  ASSERT_TRUE(
      eventually([&] { return engine_->out().find("VELTRIX v9 STATUS") != std::string::npos; }));
  const std::string db = command_.db_path().string();

  std::optional<DbWriteLock> locked;
  locked.emplace(db);
  fake_.set_markets(kSeries, rows_at(0.90));  // the next tick logs its signals: it fails
  ASSERT_TRUE(engine_->wait_for_log("[ERROR] Tick error: database is locked\n", 30s));
  const int reads_at_error = fake_.request_count("/markets");
  locked.reset();

  // The failed tick waits 10 seconds, not the 1-second interval.
  ASSERT_TRUE(fake_.wait_for_requests("/markets", reads_at_error + 1, 30s));
  const auto reads = fake_.requests("/markets");
  const auto gap = reads.at(reads_at_error).received - reads.at(reads_at_error - 1).received;
  EXPECT_GE(std::chrono::duration<double>(gap).count(), 9.9);

  // It trades on: the three favourites are bought.
  ASSERT_TRUE(engine_->wait_for_log("  candidates: 3 (buys this tick: 3)", 30s));
  engine_->signal(SIGTERM);
  ASSERT_EQ(engine_->wait(30s), 0);

  // Every tick but the failed one printed its status block.
  const std::string log = engine_->err();
  EXPECT_EQ(count_of(log, "Tick error"), 1) << log;
  EXPECT_EQ(count_of(engine_->out(), "VELTRIX v9 STATUS"), scans() - 1);
  const auto s = read_state_file(command_.state_path());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)["open_positions"].size(), 3u);
}

}  // namespace
}  // namespace quorvane::testing
