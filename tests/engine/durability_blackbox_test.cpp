// The built engine's files across stops and starts, on paper against the fake
// exchange: a restart keeps each position linked to its signal, a position
// settles from the public result while the scan finds no market at all, an
// unreadable state file is moved aside, a second engine on the same files is
// refused, SIGHUP ends the engine like SIGTERM, and so does SIGTERM after the
// reader of its output pipes has gone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/os/child_spawn.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/line_child.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* kSeries = "KXNHLGAME";

class DurabilityBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_series(series_rows({{kSeries, "NHL Game"}}));
    set_prices({});
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  // All five games at 0.90 / 0.89 unless given: game index -> (ask, bid). YES
  // quotes only, so the favourite is the YES side.
  void set_prices(const std::map<int, std::pair<double, double>>& moved) {
    std::vector<MarketRow> rows;
    for (int i = 0; i < static_cast<int>(games_.size()); ++i) {
      MarketRow game = games_[i];
      if (moved.count(i)) std::tie(game.yes_ask, game.yes_bid) = moved.at(i);
      game.yes_only = true;
      rows.push_back(game);
    }
    fake_.set_markets(kSeries, market_rows(rows));
  }

  EngineCommand command(int interval = 1) const {
    return {.data_dir = dir_.path(),
            .exchange = fake_.base_url(),
            .strategy = "market_favorites",
            .max_positions = 3,
            .interval = interval,
            .harvest = false};
  }

  void start(int interval = 1) {
    engine_ = std::make_unique<EngineProcess>(command(interval).args(), offline_env(dir_.path()));
  }

  std::optional<int> stop() {
    engine_->signal(SIGTERM);
    return engine_->wait(30s);
  }

  fs::path state_path() const { return command().state_path(); }
  std::string db() const { return command().db_path().string(); }
  json state() const { return read_state_file(state_path()).value_or(json::object()); }

  void expect_three_bought() {
    ASSERT_TRUE(engine_->wait_for_log("  candidates: 5 (buys this tick: 3)", 30s));
    ASSERT_TRUE(eventually([&] { return state()["open_positions"].size() == 3u; }));
  }

  // Signal id of each held position, by market.
  std::map<std::string, long long> held_signals() const {
    std::map<std::string, long long> out;
    const json s = state();
    for (const auto& p : s["open_positions"]) out[p["market_id"]] = p["signal_id"].get<long long>();
    return out;
  }

  FakeExchange fake_;
  TempDir dir_;
  // Five one-market games, by falling 24-hour volume.
  std::vector<MarketRow> games_ = hockey_games();
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(DurabilityBlackBox, ARestartKeepsEachPositionLinkedToItsSignal) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_three_bought());
  ASSERT_EQ(stop(), 0);
  const auto before = held_signals();
  ASSERT_EQ(before.size(), 3u);
  for (const FillRow& fill : read_fill_rows(db())) {
    ASSERT_TRUE(before.count(fill.market_id)) << fill.market_id;
    EXPECT_EQ(before.at(fill.market_id), fill.signal_id);
  }

  start();
  ASSERT_TRUE(engine_->wait_for_log("[PAPER-RESTORE] restored", 30s));
  set_prices({{0, {0.98, 0.97}}});  // the first game's take-profit
  ASSERT_TRUE(engine_->wait_for_log("  ✅ TP: " + games_[0].title, 30s));
  ASSERT_EQ(stop(), 0);

  // The close found its fill row: no fill is open but those of held positions.
  const auto held = held_signals();
  EXPECT_FALSE(held.count(games_[0].ticker));
  for (const FillRow& fill : read_fill_rows(db())) {
    if (fill.market_id == games_[0].ticker) {
      EXPECT_TRUE(fill.closed);
      EXPECT_EQ(fill.close_reason, "TP");
    } else if (!fill.closed) {
      ASSERT_TRUE(held.count(fill.market_id)) << "an open fill without a position";
      EXPECT_EQ(held.at(fill.market_id), fill.signal_id);
    }
  }
  const TradeCsvRows csv = read_trade_csv(dir_ / "veltrix_trades.csv");
  ASSERT_EQ(csv.rows.size(), 1u);
  EXPECT_EQ(csv.rows[0][0], std::to_string(before.at(games_[0].ticker)));
  EXPECT_EQ(csv.rows[0][3], games_[0].ticker);
  EXPECT_EQ(csv.rows[0][16], "TP");
}

TEST_F(DurabilityBlackBox, APositionSettlesFromThePublicResultWhileTheScanFindsNoMarket) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_three_bought());
  const auto bought = held_signals();

  // Every market leaves the listing; two of the three games resolve.
  fake_.set_market_result(games_[0].ticker, "yes");
  fake_.set_market_result(games_[1].ticker, "no");
  fake_.set_markets(kSeries, json::array());
  ASSERT_TRUE(engine_->wait_for_log("Kalshi scan: 0 total, 0 sports kept", 30s));

  ASSERT_TRUE(engine_->wait_for_log("  ✅ SETTLE_WIN: " + games_[0].title, 30s));
  ASSERT_TRUE(engine_->wait_for_log("  ❌ SETTLE_LOSS: " + games_[1].title, 30s));
  ASSERT_TRUE(eventually([&] { return state()["open_positions"].size() == 1u; }));
  const json s = state();
  EXPECT_EQ(s["open_positions"][0]["market_id"], games_[2].ticker);
  EXPECT_EQ(s["total_trades"], 2);
  EXPECT_EQ(s["wins"], 1);
  EXPECT_EQ(s["losses"], 1);

  // The closes' rows follow their sync; the fill rows commit with the tick's rows.
  std::map<std::string, std::string> reasons;
  const std::map<std::string, std::string> settled{{games_[0].ticker, "SETTLE_WIN"},
                                                   {games_[1].ticker, "SETTLE_LOSS"}};
  eventually([&] {
    reasons.clear();
    for (const FillRow& fill : read_fill_rows(db())) {
      if (fill.closed) reasons[fill.market_id] = fill.close_reason;
    }
    return reasons == settled && read_trade_csv(dir_ / "veltrix_trades.csv").rows.size() == 2u;
  });
  EXPECT_EQ(reasons, settled);
  const TradeCsvRows csv = read_trade_csv(dir_ / "veltrix_trades.csv");
  ASSERT_EQ(csv.rows.size(), 2u);
  std::set<std::string> csv_closes;
  for (const auto& r : csv.rows) {
    EXPECT_EQ(r[0], std::to_string(bought.at(r[3])));
    csv_closes.insert(r[3] + ":" + r[16]);
  }
  EXPECT_EQ(csv_closes, (std::set<std::string>{games_[0].ticker + ":SETTLE_WIN",
                                               games_[1].ticker + ":SETTLE_LOSS"}));
  // Nothing else of the tick ran on the empty scans: no release, no entry.
  EXPECT_EQ(engine_->err().find("RELEASE"), std::string::npos);
  EXPECT_EQ(read_fill_rows(db()).size(), 3u);
  EXPECT_EQ(stop(), 0);
}

TEST_F(DurabilityBlackBox, ATruncatedStateFileIsMovedAsideAtTheNextStart) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_three_bought());
  engine_->signal(SIGKILL);
  ASSERT_TRUE(engine_->wait(10s).has_value());
  const std::string whole = read_file(state_path());
  const std::string truncated = whole.substr(0, whole.size() / 2);
  write_file(state_path(), truncated);

  start(60);
  ASSERT_TRUE(engine_->wait_for_log("moved the unreadable state file aside to ", 30s));
  const std::string log = engine_->err();
  EXPECT_NE(log.find("[WARNING] [PAPER-RESTORE] could not read state (" + state_path().string() +
                     ": is not JSON ("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(") — using fresh bankroll $100.00\n"), std::string::npos) << log;
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().rfind("veltrix_paper_state.json.unreadable-", 0) == 0)
      aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(log.find("[WARNING] [PAPER-RESTORE] moved the unreadable state file aside to " +
                     aside[0].string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(aside[0]), truncated);

  // A fresh ledger, written as usual.
  ASSERT_TRUE(eventually([&] { return state().contains("balance"); }));
  EXPECT_EQ(state()["total_trades"], 0);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(read_file(aside[0]), truncated);
}

TEST_F(DurabilityBlackBox, ASecondEngineOnTheSameFilesExitsOneAndTouchesNothing) {
  start(60);
  // After the first tick's status block the engine waits out its interval.
  ASSERT_TRUE(
      eventually([&] { return engine_->out().find("VELTRIX v9 STATUS") != std::string::npos; }));
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) files[entry.path().filename()] = read_file(entry.path());
  }

  const ProcessResult second = run_engine(command(60).args(), offline_env(dir_.path()));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(
      second.err.find("[ERROR] Another engine is already using " + state_path().string() + "\n"),
      std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("Signal log:"), std::string::npos) << second.err;
  std::map<std::string, std::string> after;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) after[entry.path().filename()] = read_file(entry.path());
  }
  EXPECT_EQ(after, files);
  EXPECT_TRUE(engine_->running());

  // Once the first has stopped, the files are free again.
  ASSERT_EQ(stop(), 0);
  start(60);
  ASSERT_TRUE(engine_->wait_for_log("State file: " + state_path().string(), 30s));
  EXPECT_EQ(stop(), 0);
}

// A closed terminal sends SIGHUP: the engine ends through its shutdown, with
// its final state.
TEST_F(DurabilityBlackBox, SighupEndsTheEngineWithItsFinalState) {
  start(60);
  ASSERT_TRUE(
      eventually([&] { return engine_->out().find("VELTRIX v9 STATUS") != std::string::npos; }));
  engine_->signal(SIGHUP);
  const auto status = engine_->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const std::string log = engine_->err();
  EXPECT_NE(log.find("[INFO] Shutdown signal received...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] FINAL REPORT\n"), std::string::npos) << log;
  const json s = state();
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["recent_events"].back()["kind"], "stop");
}

// A supervisor that goes away closes the pipes it read the engine's output
// from: every later write of the engine fails, and the engine still ends
// through its shutdown, with its final state.
TEST_F(DurabilityBlackBox, AClosedOutputPipeStillLeavesTheFinalState) {
  os::ChildSpec spec;
  spec.argv = {engine_binary()};
  for (const std::string& arg : command(60).args()) spec.argv.push_back(arg);
  spec.search_path = false;
  spec.env = environment_with(offline_env(dir_.path()));
  spec.out = os::ChildStream::pipe();
  spec.err = os::ChildStream::pipe();
  os::SpawnedChild child = os::spawn_child(spec);
  ASSERT_TRUE(child.started()) << std::strerror(child.error);
  int status = 0;
  const auto exited = [&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; };

  // The first tick's state is on disk; then the reader is gone.
  const bool ticked = eventually([&] { return state().value("running", false); });
  child.out.reset();
  child.err.reset();
  if (!ticked) {
    ::kill(child.pid, SIGKILL);
    ASSERT_TRUE(eventually(exited));
    FAIL() << "the engine wrote no state";
  }
  ::kill(child.pid, SIGTERM);
  if (!eventually(exited)) {
    ::kill(child.pid, SIGKILL);
    ASSERT_TRUE(eventually(exited));
    FAIL() << "the engine did not stop";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
  const json s = state();
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["recent_events"].back()["kind"], "stop");
}

}  // namespace
}  // namespace quorvane::testing
