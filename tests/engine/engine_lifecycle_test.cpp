// The built engine's life from outside, on paper against the fake exchange:
// the --start-paused decision (first run, unattended restart, user restart),
// the paper restore from the state file, the state file's shape and its
// atomic replacement while the engine ticks, the end on SIGTERM during a long
// wait, and the supervisor watchdog.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/fake_exchange.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string kFirstRunLine =
    "[WARNING] [START] first run (no saved config): PAUSED, awaiting a strategy choice (app will "
    "show the picker). No new trades until resumed.\n";
const std::string kUserRestartLine =
    "[WARNING] [START] user restart: PAUSED, awaiting a strategy choice (app will show the "
    "picker). No new trades until resumed.\n";
const std::string kResumedLine =
    "[WARNING] [START] unattended restart: restored saved settings and RESUMED automatically (no "
    "picker).\n";

// A few series of one-game markets, two sides per game, quoted mid-range.
nlohmann::json game_rows(const std::string& series, const std::vector<std::string>& games) {
  std::vector<MarketRow> rows;
  for (const auto& game : games) {
    const std::string home = game.substr(0, 3);
    const std::string away = game.substr(3, 3);
    for (const auto& [team, ask] : {std::pair{home, 0.56}, std::pair{away, 0.46}}) {
      MarketRow row = game_market(game, team, series);
      row.yes_ask = ask;
      row.yes_bid = ask - 0.02;
      row.volume = 2500;
      row.close_time = time_in(std::chrono::hours(12));
      row.yes_sub_title = team;
      rows.push_back(row);
    }
  }
  return market_rows(rows);
}

class EngineLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_series(series_rows(
        {{"KXNHLGAME", "NHL Game"}, {"KXNBAGAME", "NBA Game"}, {"KXMLBGAME", "MLB Game"}}));
    fake_.set_markets("KXNHLGAME", game_rows("KXNHLGAME", {"BOSNYR", "TORMTL"}));
    fake_.set_markets("KXNBAGAME", game_rows("KXNBAGAME", {"LALBOS", "MIAORL"}));
    fake_.set_markets("KXMLBGAME", game_rows("KXMLBGAME", {"NYYBOS"}));
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  // A simulation on the fake exchange; `command` adds the rest.
  void start(EngineCommand command) {
    command.data_dir = dir_.path();
    command.exchange = fake_.base_url();
    engine_ = std::make_unique<EngineProcess>(command.args(), offline_env(dir_.path()));
  }

  fs::path state_path() const { return dir_ / mode_files(true).state; }

  // The state file as it is now; a discarded value when missing or unreadable.
  Json state() const {
    std::ifstream in(state_path(), std::ios::binary);
    if (!in) return Json(Json::value_t::discarded);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }

  // A state file written after the first tick has begun.
  Json state_after_first_scan() {
    EXPECT_TRUE(engine_->wait_for_log("Kalshi scan:", 30s));
    Json s;
    EXPECT_TRUE(eventually([&] {
      s = state();
      return s.is_object();
    }));
    return s;
  }

  int count_in_log(const std::string& text) const {
    const std::string log = engine_->err();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Names of the engine's threads as the kernel shows them.
  std::vector<std::string> thread_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(engine_->pid()) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::string name;
      std::ifstream(task.path() / "comm") >> name;
      names.push_back(name);
    }
    return names;
  }

  // Stops the engine by SIGTERM and waits for it.
  std::optional<int> stop() {
    engine_->signal(SIGTERM);
    return engine_->wait(30s);
  }

  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  }

  void write_saved_settings(const Json& settings) {
    write_file(dir_ / "veltrix_paper_config.json", settings.dump(2));
  }

  FakeExchange fake_;
  TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(EngineLifecycle, FirstRunWaitsPausedAndWritesTheStateFileInOrder) {
  start({.start_paused = true, .supervisor_pid = 0, .interval = 60});
  const Json s = state_after_first_scan();
  ASSERT_TRUE(s.is_object());

  EXPECT_EQ(count_in_log(kFirstRunLine), 1) << engine_->err();
  EXPECT_EQ(keys(s), (std::vector<std::string>{
                         "schema_version", "timestamp",      "running",         "paused",
                         "dry_run",        "started_at",     "uptime_seconds",  "config",
                         "balance",        "bank",           "position_cost",   "total",
                         "grand_total",    "pct_of_start",   "harvests",        "total_trades",
                         "wins",           "losses",         "win_rate",        "realized_pnl",
                         "per_trade",      "open_positions", "balance_history", "recent_events"}));
  EXPECT_EQ(keys(s["config"]),
            (std::vector<std::string>{"starting_balance", "harvest_threshold", "harvest_enabled",
                                      "harvest_interval", "tp_pct", "sl_pct", "sl_pct_overrides",
                                      "max_positions", "scan_interval_seconds",
                                      "effective_roundtrip_cost", "min_edge_after_fees"}));
  EXPECT_EQ(s["schema_version"], 1);
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["paused"], true);
  EXPECT_EQ(s["dry_run"], true);
  EXPECT_EQ(s["config"]["scan_interval_seconds"], 60);
  EXPECT_DOUBLE_EQ(s["balance"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(s["grand_total"].get<double>(), 100.0);
  EXPECT_TRUE(s["open_positions"].empty());
  ASSERT_FALSE(s["balance_history"].empty());
  EXPECT_EQ(keys(s["balance_history"][0]),
            (std::vector<std::string>{"ts", "grand_total", "balance", "bank"}));
  ASSERT_FALSE(s["recent_events"].empty());
  EXPECT_EQ(s["recent_events"][0]["kind"], "start");

  // No supervisor: no watchdog thread, no watchdog line.
  const auto names = thread_names();
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "supervisor-watc"), 0);
  EXPECT_EQ(count_in_log("[WATCHDOG]"), 0);
  EXPECT_EQ(stop(), 0);
}

TEST_F(EngineLifecycle, SavedSettingsWithoutMarkerResumeWithTheSavedValues) {
  write_saved_settings({{"tp_pct", 0.07}, {"max_positions", 5}, {"not_a_setting", 1}});
  start({.start_paused = true, .interval = 60});
  const Json s = state_after_first_scan();
  ASSERT_TRUE(s.is_object());

  const std::string log = engine_->err();
  EXPECT_NE(
      log.find("[WARNING] [START] restored 2 saved settings from veltrix_paper_config.json\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(count_in_log(kResumedLine), 1) << log;
  EXPECT_EQ(count_in_log("awaiting a strategy choice"), 0);
  EXPECT_NE(log.find("[INFO] TP: +7% | SL: -4%\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Max positions: 5\n"), std::string::npos) << log;
  EXPECT_EQ(s["paused"], false);
  EXPECT_DOUBLE_EQ(s["config"]["tp_pct"].get<double>(), 0.07);
  EXPECT_EQ(s["config"]["max_positions"], 5);
  EXPECT_EQ(stop(), 0);
}

TEST_F(EngineLifecycle, MarkerMakesAUserRestartThatWaitsAndIsDeleted) {
  write_saved_settings({{"tp_pct", 0.07}});
  const fs::path marker = dir_ / ".veltrix_paper_pick_strategy";
  write_file(marker, "1\n");
  start({.start_paused = true, .interval = 60});
  const Json s = state_after_first_scan();
  ASSERT_TRUE(s.is_object());

  EXPECT_EQ(count_in_log(kUserRestartLine), 1) << engine_->err();
  EXPECT_EQ(count_in_log("RESUMED automatically"), 0);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(s["paused"], true);
  // The saved settings still apply; only the picker decision changes.
  EXPECT_DOUBLE_EQ(s["config"]["tp_pct"].get<double>(), 0.07);
  EXPECT_EQ(stop(), 0);
}

TEST_F(EngineLifecycle, PaperRestoreSkipsOneBadPositionRowAndKeepsTheRest) {
  // Positions of games no longer in the scan: nothing trades them while the
  // test looks, and the fake knows no result for them.
  auto position = [](const std::string& id, double price, double shares) {
    return Json{{"market_id", id},     {"question", id + " Winner?"}, {"token_id", id + "|YES"},
                {"side", "YES"},       {"entry_price", price},        {"fair_price", price + 0.05},
                {"shares", shares},    {"cost", price * shares},      {"entry_fee", 0.07},
                {"entry_time", 1.0e9}, {"age_seconds", 10.0},         {"source", "sports_live"}};
  };
  Json saved = {
      {"schema_version", 1},
      {"balance", 80.5},
      {"bank", 5.25},
      {"harvests", 1},
      {"total_trades", 3},
      {"wins", 2},
      {"losses", 1},
      {"realized_pnl", 1.5},
      {"open_positions", Json::array({position("KXNHLGAME-26FEB01CHIDET-CHI", 0.6, 10),
                                      Json{{"question", "a row without its market"}, {"shares", 3}},
                                      position("KXNBAGAME-26FEB01DALHOU-DAL", 0.4, 20)})}};
  write_file(state_path(), saved.dump());

  start({.start_paused = true, .interval = 60});
  ASSERT_TRUE(engine_->wait_for_log("[PAPER-RESTORE] restored", 30s));
  const std::string log = engine_->err();
  EXPECT_EQ(count_in_log("[WARNING] [PAPER-RESTORE] skipped a bad position row: "), 1) << log;
  EXPECT_NE(log.find("[INFO] [PAPER-RESTORE] restored balance $80.50, bank $5.25, 2W/1L, 2 open "
                     "position(s) from " +
                     state_path().string() + "\n"),
            std::string::npos)
      << log;

  // The first state write carries the restored ledger.
  Json s;
  ASSERT_TRUE(eventually([&] {
    s = state();
    return s.is_object() && s.contains("timestamp");
  }));
  EXPECT_DOUBLE_EQ(s["balance"].get<double>(), 80.5);
  EXPECT_DOUBLE_EQ(s["bank"].get<double>(), 5.25);
  EXPECT_EQ(s["harvests"], 1);
  EXPECT_EQ(s["total_trades"], 3);
  EXPECT_EQ(s["wins"], 2);
  EXPECT_EQ(s["losses"], 1);
  EXPECT_DOUBLE_EQ(s["realized_pnl"].get<double>(), 1.5);
  const Json& open = s["open_positions"];
  ASSERT_EQ(open.size(), 2u) << open.dump();
  EXPECT_EQ(keys(open[0]),
            (std::vector<std::string>{"market_id", "question", "token_id", "side", "entry_price",
                                      "fair_price", "shares", "cost", "entry_fee", "entry_time",
                                      "age_seconds", "source", "signal_id"}));
  EXPECT_EQ(open[0]["market_id"], "KXNHLGAME-26FEB01CHIDET-CHI");
  EXPECT_EQ(open[1]["market_id"], "KXNBAGAME-26FEB01DALHOU-DAL");
  EXPECT_DOUBLE_EQ(open[1]["shares"].get<double>(), 20);
  EXPECT_DOUBLE_EQ(open[1]["cost"].get<double>(), 8.0);
  EXPECT_DOUBLE_EQ(open[1]["entry_time"].get<double>(), 1.0e9);
  EXPECT_EQ(open[1]["source"], "sports_live");
  EXPECT_NEAR(s["position_cost"].get<double>(), 14.0, 1e-9);
  EXPECT_NEAR(s["grand_total"].get<double>(), 80.5 + 14.0 + 5.25, 1e-9);
  EXPECT_EQ(stop(), 0);
}

TEST_F(EngineLifecycle, SigtermDuringALongWaitEndsTheEngineWithAFinalReport) {
  const int supervisor = static_cast<int>(getpid());
  start({.start_paused = true, .supervisor_pid = supervisor, .interval = 60});
  ASSERT_TRUE(engine_->wait_for_log("[INFO] [WATCHDOG] watching app pid " +
                                    std::to_string(supervisor) +
                                    " — this engine exits if it does\n"));
  // The status block follows the first tick: the loop is now in its wait.
  ASSERT_TRUE(
      eventually([&] { return engine_->out().find("VELTRIX v9 STATUS") != std::string::npos; }));
  const auto names = thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "supervisor-watc"), 1)
      << ::testing::PrintToString(names);

  engine_->signal(SIGTERM);
  // Generous: this checks that the signal wakes the 60-second wait.
  const auto status = engine_->wait(5s);
  ASSERT_TRUE(status.has_value()) << "still waiting out the scan interval";
  EXPECT_EQ(*status, 0);

  const std::string log = engine_->err();
  EXPECT_NE(log.find("[INFO] Shutdown signal received...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] FINAL REPORT\n"), std::string::npos) << log;
  EXPECT_EQ(count_in_log("Kalshi scan:"), 1);
  const Json s = state();
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["running"], false);
  ASSERT_FALSE(s["recent_events"].empty());
  EXPECT_EQ(s["recent_events"].back()["kind"], "stop");
}

TEST_F(EngineLifecycle, SigtermInTheMiddleOfASlowScanCutsTheReadsShortAndPlacesNoOrder) {
  fake_.set_delay("*", 0.5);  // every exchange read takes half a second
  start({.interval = 60});
  ASSERT_TRUE(fake_.wait_for_requests("/markets", 1, 30s));

  engine_->signal(SIGTERM);
  // A scan at this pace lasts many seconds; the stop must not wait it out.
  const auto status = engine_->wait(5s);
  ASSERT_TRUE(status.has_value()) << "the stop waited for the slow scan";
  EXPECT_EQ(*status, 0);

  const std::string log = engine_->err();
  EXPECT_NE(log.find("[INFO] FINAL REPORT\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[signal] FIRE"), std::string::npos) << log;
  const Json s = state();
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["running"], false);
  EXPECT_TRUE(s["open_positions"].empty());
}

TEST_F(EngineLifecycle, WatchdogEndsTheEngineWhenTheSupervisorIsGone) {
  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char one[] = "1";
  char* argv[] = {sleep_path, one, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);

  start({.start_paused = true, .supervisor_pid = child, .interval = 60});
  ASSERT_TRUE(engine_->wait_for_log("[WATCHDOG] watching app pid " + std::to_string(child)));
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);  // reaped: the pid is gone

  // The watchdog looks every 10 seconds.
  const auto status = engine_->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const std::string log = engine_->err();
  EXPECT_NE(log.find("[WARNING] [WATCHDOG] app pid " + std::to_string(child) +
                     " is gone — shutting down\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] FINAL REPORT\n"), std::string::npos) << log;
  EXPECT_EQ(count_in_log("Shutdown signal received"), 0);
  const Json s = state();
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["recent_events"].back()["kind"], "stop");
}

TEST_F(EngineLifecycle, StateFileIsAlwaysWholeWhileTheEngineTicks) {
  // --interval 0: ticks back to back, each one rewriting the state file.
  start({.start_paused = true, .interval = 0});
  ASSERT_TRUE(engine_->wait_for_log("Kalshi scan:", 30s));
  std::set<double> seen;
  int reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (seen.size() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(state_path(), std::ios::binary);
    ASSERT_TRUE(in) << "the state file vanished during a write";
    std::stringstream text;
    text << in.rdbuf();
    const Json s = Json::parse(text.str(), nullptr, false);
    ASSERT_FALSE(s.is_discarded()) << "torn state file after " << reads << " reads:\n"
                                   << text.str();
    ASSERT_TRUE(s.contains("recent_events")) << text.str();
    seen.insert(s["timestamp"].get<double>());
    ++reads;
  }
  EXPECT_GE(seen.size(), 6u) << reads << " reads";
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace quorvane::testing
