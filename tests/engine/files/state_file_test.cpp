/*
 * Checks the state file: write_state_file turns a StateSnapshot (ledger, flags, config, events and
 * pending closes) together with a BalanceHistory into a JSON document written through a temporary
 * file, and on success adds a history point and at most one equity snapshot a minute to the
 * SignalLogger. restore_paper_state reads such a file back into a BotState and a list of
 * BookedClose, skipping bad rows one at a time and moving unreadable or wrongly typed files aside;
 * read_pending_closes reads only the closes. state_file_text is compared byte for byte with
 * fixture files. The fixture shares one config, one state path and one logger between calls.
 */
#include "engine/files/state_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/json_file.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using quorvane::testing::db_rows;
using quorvane::testing::LogCapture;
using quorvane::testing::read_file;
using quorvane::testing::Row;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace quorvane {
namespace {

// A fixed clock in seconds keeps derived figures exact: started_at kNow-100 gives uptime 100, and
// a position entered at kNow-90 is 90 seconds old.
constexpr double kNow = 1772388245.0;

// ordered_json keeps the order keys were written in, so this checks the writer's key order and not
// just which keys exist.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Shares come from cost at a price of 0.5, so a cost of 8.55 gives 17.1 shares; the em dash
// carries non-ASCII text through every write.
Position make_position(const std::string& id, double cost, double entry_time) {
  Position p;
  p.market_id = id;
  p.question = "Will " + id + " win — tonight?";
  p.token_id = id + "|YES";
  p.side = "YES";
  p.entry_price = 0.5;
  p.shares = cost / 0.5;
  p.cost = cost;
  p.entry_time = entry_time;
  p.order_id = "paper-1";
  p.source = "sports_simple";
  p.fair_price = 0.6;
  p.signal_id = 9;
  p.entry_fee = 0.02;
  return p;
}

class StateFileTest : public ::testing::Test {
 protected:
  // The state path and the database both sit inside the fixture's TempDir; the config is held as a
  // shared const pointer because StateSnapshot carries it that way.
  StateFileTest() {
    Config cfg;
    cfg.state_json_path = (dir / "veltrix_paper_state.json").string();
    cfg.sl_pct_overrides = {{"nba", 0.05}};
    config = std::make_shared<const Config>(cfg);
    logger = std::make_unique<SignalLogger>((dir / "veltrix_paper_signals.db").string(), true);
  }

  // Figures used below: positions cost 8.55 + 6.5 = 15.05, total 80 + 15.05 = 95.05, grand_total
  // 95.05 + bank 5 = 100.05, with 3 wins and 1 loss out of 4 trades.
  StateSnapshot snapshot() const {
    StateSnapshot s;
    s.config = config;
    s.state.balance = 80.0;
    s.state.bank = 5.0;
    s.state.positions = {make_position("A", 8.55, kNow - 30), make_position("B", 6.5, kNow - 90)};
    s.state.harvests = 1;
    s.state.total_trades = 4;
    s.state.wins = 3;
    s.state.losses = 1;
    s.state.realized_pnl = 2.123456;
    s.running = true;
    s.paused = true;
    s.dry_run = true;
    s.started_at = kNow - 100;
    s.events = {Json{{"ts", kNow - 5}, {"kind", "start"}, {"text", "Bot started (paper mode)"}}};
    return s;
  }

  Json read_state() const { return Json::parse(read_file(config->state_json_path)); }
  std::vector<Row> snapshots() const {
    return db_rows(logger->db_path(), "SELECT * FROM equity_snapshots ORDER BY ts");
  }

  TempDir dir;
  std::shared_ptr<const Config> config;
  std::unique_ptr<SignalLogger> logger;
};

TEST_F(StateFileTest, KeysInOrderAndFigures) {
  BalanceHistory history(720);
  // Each successful write also records a history point and an equity snapshot, which is why
  // balance_history already holds one point below.
  ASSERT_TRUE(write_state_file(snapshot(), history, *logger, kNow));
  const Json doc = read_state();
  EXPECT_EQ(
      keys_of(doc),
      (std::vector<std::string>{
          "schema_version", "timestamp",      "running",         "paused",       "dry_run",
          "started_at",     "uptime_seconds", "config",          "balance",      "bank",
          "position_cost",  "total",          "grand_total",     "pct_of_start", "harvests",
          "total_trades",   "wins",           "losses",          "win_rate",     "realized_pnl",
          "per_trade",      "open_positions", "balance_history", "recent_events"}));
  EXPECT_EQ(keys_of(doc["config"]),
            (std::vector<std::string>{"starting_balance", "harvest_threshold", "harvest_enabled",
                                      "harvest_interval", "tp_pct", "sl_pct", "sl_pct_overrides",
                                      "max_positions", "scan_interval_seconds",
                                      "effective_roundtrip_cost", "min_edge_after_fees"}));
  EXPECT_EQ(keys_of(doc["open_positions"][0]),
            (std::vector<std::string>{"market_id", "question", "token_id", "side", "entry_price",
                                      "fair_price", "shares", "cost", "entry_fee", "entry_time",
                                      "age_seconds", "source", "signal_id"}));
  EXPECT_EQ(keys_of(doc["balance_history"][0]),
            (std::vector<std::string>{"ts", "grand_total", "balance", "bank"}));

  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["timestamp"], kNow);
  EXPECT_EQ(doc["running"], true);
  EXPECT_EQ(doc["paused"], true);
  EXPECT_EQ(doc["dry_run"], true);
  EXPECT_EQ(doc["uptime_seconds"], 100.0);
  EXPECT_EQ(doc["config"]["sl_pct_overrides"], Json({{"nba", 0.05}}));
  EXPECT_EQ(doc["config"]["max_positions"], 8);
  EXPECT_EQ(doc["balance"], 80.0);
  EXPECT_EQ(doc["position_cost"], 15.05);
  EXPECT_EQ(doc["total"], 95.05);
  EXPECT_EQ(doc["grand_total"], 100.05);
  // pct_of_start leaves the bank out: 95.05 / 100 − 1, about −0.0495.
  EXPECT_DOUBLE_EQ(doc["pct_of_start"].get<double>(), (80.0 + 8.55 + 6.5) / 100.0 - 1.0);
  // win_rate is 3 / 4 = 0.75; realized_pnl is rounded to four places, 2.123456 giving 2.1235, and
  // per_trade is 2.123456 / 4 = 0.530864, giving 0.5309.
  EXPECT_EQ(doc["win_rate"], 0.75);
  EXPECT_EQ(doc["realized_pnl"], 2.1235);
  EXPECT_EQ(doc["per_trade"], 0.5309);
  EXPECT_EQ(doc["open_positions"][1]["age_seconds"], 90.0);
  EXPECT_EQ(doc["open_positions"][0]["question"], "Will A win — tonight?");
  EXPECT_EQ(doc["open_positions"][0]["signal_id"], 9);
  EXPECT_EQ(doc["balance_history"][0], Json({{"ts", kNow},
                                             {"grand_total", 80.0 + 8.55 + 6.5 + 5.0},
                                             {"balance", 80.0},
                                             {"bank", 5.0}}));
  EXPECT_EQ(doc["recent_events"], Json(snapshot().events));
  // No .tmp file is left behind after a successful write.
  EXPECT_FALSE(fs::exists(config->state_json_path + ".tmp"));
}

// With a zero start, no trades and no positions, every ratio comes out 0.0 rather than a division
// by zero.
TEST_F(StateFileTest, EmptyLedgerAndShutdownFlag) {
  Config cfg = *config;
  cfg.starting_balance = 0.0;
  StateSnapshot s;
  s.config = std::make_shared<const Config>(cfg);
  s.state.balance = 0.0;
  s.running = false;
  BalanceHistory history(720);
  ASSERT_TRUE(write_state_file(s, history, *logger, kNow));
  const Json doc = read_state();
  EXPECT_EQ(doc["running"], false);
  EXPECT_EQ(doc["pct_of_start"], 0.0);
  EXPECT_EQ(doc["win_rate"], 0.0);
  EXPECT_EQ(doc["per_trade"], 0.0);
  EXPECT_EQ(doc["open_positions"], Json::array());
  EXPECT_EQ(doc["recent_events"], Json::array());
}

// 720 recorded points plus the point this write adds make 721; with a cap of 720 the oldest point,
// at 1000, is dropped, leaving 1001 through 1720.
TEST_F(StateFileTest, HistoryKeepsTheNewestPointsUpToItsCap) {
  BalanceHistory history(720);
  StateSnapshot s = snapshot();
  for (int i = 0; i < 720; ++i) history.record(s.state, 1000.0 + i, *logger);
  ASSERT_TRUE(write_state_file(s, history, *logger, 1720.0));  // the 721st point
  const Json points = read_state()["balance_history"];
  ASSERT_EQ(points.size(), 720u);
  EXPECT_EQ(points.front()["ts"], 1001.0);
  EXPECT_EQ(points.back()["ts"], 1720.0);
}

// A snapshot is recorded only when at least 60 s have passed since the last recorded one: in {0,
// 59.5, 60, 119}, 59.5 is too early, 60 is exactly enough, and 119 is only 59 s after 60.
TEST_F(StateFileTest, EquitySnapshotAtMostOncePerMinute) {
  const struct {
    std::vector<double> offsets;
    std::vector<std::string> recorded;
  } cases[] = {
      {{0, 30}, {"0"}},
      {{0, 61, 90}, {"0", "61"}},
      {{0, 59.5, 60, 119}, {"0", "60"}},
  };
  for (const auto& c : cases) {
    TempDir own;
    // Each case gets its own directory and database, so snapshots from one case never count
    // against the next.
    SignalLogger log((own / "veltrix_paper_signals.db").string(), true);
    BalanceHistory history(720);
    for (double offset : c.offsets) write_state_file(snapshot(), history, log, 1e6 + offset);
    std::vector<std::string> got;
    for (const auto& row : db_rows(log.db_path(), "SELECT ts - 1000000 FROM equity_snapshots")) {
      // The text is cut at the decimal point so that floating-point residue in ts − 1000000 does
      // not affect the comparison.
      got.push_back(row[0].substr(0, row[0].find('.')));
    }
    EXPECT_EQ(got, c.recorded) << c.offsets.size() << " writes";
  }

  BalanceHistory history(720);
  write_state_file(snapshot(), history, *logger, kNow);
  EXPECT_EQ(history.last_snapshot_ts(), kNow);
  // The database keeps realized_pnl unrounded (2.123456), unlike the JSON, and records
  // open_positions as a count of 2.
  EXPECT_EQ(snapshots(), (std::vector<Row>{{"1772388245.0", "80.0", "5.0", "15.05", "100.05", "2",
                                            "2.123456", "3", "1"}}));
}

TEST_F(StateFileTest, FailedWriteWarnsAndKeepsThePreviousFile) {
  BalanceHistory history(720);
  ASSERT_TRUE(write_state_file(snapshot(), history, *logger, kNow));
  const std::string before = read_file(config->state_json_path);
  // A directory at the .tmp path stops the temporary file from being made, so the write fails
  // before the real file is touched.
  fs::create_directory(config->state_json_path + ".tmp");  // the temporary file cannot be made
  LogCapture log;
  EXPECT_FALSE(write_state_file(snapshot(), history, *logger, kNow + 5));
  EXPECT_EQ(read_file(config->state_json_path), before);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("state write failed: ", 0), 0u) << log.lines()[0];
}

TEST_F(StateFileTest, InvalidUtf8InAQuestionStillWrites) {
  StateSnapshot s = snapshot();
  s.state.positions[0].question = "bad \xff byte";
  BalanceHistory history(720);
  ASSERT_TRUE(write_state_file(s, history, *logger, kNow));
  // The stray 0xFF byte is replaced with U+FFFD (EF BF BD), so the write still succeeds.
  EXPECT_EQ(read_state()["open_positions"][0]["question"], "bad \xEF\xBF\xBD byte");
}

// --- paper restore ---------------------------------------------------------------

BotState fresh_ledger() {
  // Only balance is set; the fallback tests check it stays 100 whenever a restore fails.
  BotState s;
  s.balance = 100.0;
  return s;
}

TEST_F(StateFileTest, RestoreRoundTripsTheLedger) {
  BalanceHistory history(720);
  const StateSnapshot written = snapshot();
  ASSERT_TRUE(write_state_file(written, history, *logger, kNow));

  LogCapture log;
  BotState state = fresh_ledger();
  const PaperRestore result = restore_paper_state(config->state_json_path, state, kNow + 10);
  EXPECT_TRUE(result.restored);
  EXPECT_EQ(result.positions, 2);
  EXPECT_EQ(state.balance, 80.0);
  EXPECT_EQ(state.bank, 5.0);
  EXPECT_EQ(state.harvests, 1);
  EXPECT_EQ(state.total_trades, 4);
  EXPECT_EQ(state.wins, 3);
  EXPECT_EQ(state.losses, 1);
  // Restored figures are whatever the file holds, so a value written rounded comes back rounded.
  EXPECT_EQ(state.realized_pnl, 2.1235);  // the file holds it rounded
  ASSERT_EQ(state.positions.size(), 2u);
  const Position& p = state.positions[1];
  const Position& w = written.state.positions[1];
  EXPECT_EQ(p.market_id, w.market_id);
  EXPECT_EQ(p.question, w.question);
  EXPECT_EQ(p.token_id, w.token_id);
  EXPECT_EQ(p.side, w.side);
  EXPECT_EQ(p.entry_price, w.entry_price);
  EXPECT_EQ(p.shares, w.shares);
  EXPECT_EQ(p.cost, w.cost);
  EXPECT_EQ(p.fair_price, w.fair_price);
  EXPECT_EQ(p.entry_fee, w.entry_fee);
  EXPECT_EQ(p.entry_time, w.entry_time);
  EXPECT_EQ(p.source, w.source);
  EXPECT_EQ(p.signal_id, 9);  // its later close finds its fill row
  // order_id is not among the position keys the file holds, so it comes back empty.
  EXPECT_EQ(p.order_id, "");
  const std::string line =
      "[PAPER-RESTORE] restored balance $80.00, bank $5.00, 3W/1L, 2 open "
      "position(s) from " +
      config->state_json_path;
  // The summary line is both returned and logged, word for word the same.
  EXPECT_EQ(result.log_lines, std::vector<std::string>{line});
  EXPECT_EQ(log.lines(), std::vector<std::string>{line});
}

TEST_F(StateFileTest, RestoreSkipsBadRowsOneByOne) {
  // Whole numbers are accepted for double fields (balance 50, shares 5); only the middle row,
  // which has no market_id, is bad.
  write_file(config->state_json_path, R"({"balance": 50, "wins": 2, "open_positions": [
      {"market_id": "A", "entry_price": 0.4, "shares": 5, "cost": 2.0, "side": "NO"},
      {"question": "no id"},
      {"market_id": "C"}
  ]})");
  BotState state = fresh_ledger();
  const PaperRestore result = restore_paper_state(config->state_json_path, state, kNow);
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].market_id, "A");
  EXPECT_EQ(state.positions[0].side, "NO");
  EXPECT_EQ(state.positions[0].shares, 5.0);
  EXPECT_EQ(state.positions[1].market_id, "C");  // everything else at its default
  EXPECT_EQ(state.positions[1].side, "");
  EXPECT_EQ(state.positions[1].cost, 0.0);
  // A row without entry_time takes the now passed to the restore.
  EXPECT_EQ(state.positions[1].entry_time, kNow);
  EXPECT_EQ(state.balance, 50.0);
  EXPECT_EQ(state.bank, 0.0);  // missing: the fresh value
  EXPECT_EQ(state.wins, 2);
  EXPECT_EQ(result.skipped_rows, 1);
  EXPECT_EQ(result.log_lines,
            (std::vector<std::string>{
                "[PAPER-RESTORE] skipped a bad position row: missing market_id",
                "[PAPER-RESTORE] restored balance $50.00, bank $0.00, 2W/0L, 2 open position(s) "
                "from " +
                    config->state_json_path}));
}

// A missing file is not an error: nothing is moved and one line names the fresh bankroll.
TEST_F(StateFileTest, RestoreFallsBackToAFreshLedger) {
  const std::string path = config->state_json_path;
  fs::remove(path);
  BotState none = fresh_ledger();
  const PaperRestore missing = restore_paper_state(path, none, kNow);
  EXPECT_FALSE(missing.restored);
  EXPECT_FALSE(missing.moved_aside);
  EXPECT_EQ(missing.log_lines, std::vector<std::string>{"[PAPER-RESTORE] no state file at " + path +
                                                        " — fresh bankroll $100.00"});

  // Every file that cannot be read, or whose ledger is wrongly typed, is moved
  // aside before the fresh ledger starts, so no write can destroy it.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const struct {
    std::string content;
    std::string line;
  } cases[] = {
      {"", "[PAPER-RESTORE] could not read state (" + path + ": is not JSON ("},
      {"{\"balance\": 5", "[PAPER-RESTORE] could not read state (" + path + ": is not JSON ("},
      {"not json at all", "[PAPER-RESTORE] could not read state ("},
      {R"({"balance": 1e400})",  // beyond a double: no number
       "[PAPER-RESTORE] could not read state (" + path + ": is not JSON ("},
      {"{\"a\": " + deep + "}",
       "[PAPER-RESTORE] could not read state (" + path + ": nests deeper than 64 levels)"},
      {"[1, 2]",
       "[PAPER-RESTORE] restore failed (the state file does not hold an object) — "
       "using fresh bankroll $100.00"},
      {R"({"balance": "lots"})",
       "[PAPER-RESTORE] restore failed (balance is not a number) — using fresh bankroll $100.00"},
      {R"({"balance": 5, "open_positions": {"market_id": "A"}})",
       "[PAPER-RESTORE] restore failed (open_positions is not a list) — using fresh bankroll "
       "$100.00"},
      {R"({"balance": 5, "pending_closes": 3})",
       "[PAPER-RESTORE] restore failed (pending_closes is not a list) — using fresh bankroll "
       "$100.00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case advances now by 10 s, so every moved file gets its own name from the whole seconds
    // of now.
    const double now = kNow + 10 * ++n;  // a name of its own for each moved file
    write_file(path, c.content);
    BotState state = fresh_ledger();
    const PaperRestore result = restore_paper_state(path, state, now);
    // For every case the ledger must stay exactly as it came in, and the file is moved aside with
    // its content intact.
    EXPECT_FALSE(result.restored);
    EXPECT_EQ(state.balance, 100.0);
    EXPECT_TRUE(state.positions.empty());
    const fs::path aside = path + ".unreadable-" + std::to_string(static_cast<long long>(now));
    ASSERT_EQ(result.moved_aside, aside) << c.content;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(aside), c.content);
    ASSERT_EQ(result.log_lines.size(), 2u);
    EXPECT_EQ(result.log_lines[0].rfind(c.line, 0), 0u) << result.log_lines[0];
    EXPECT_EQ(result.log_lines[1],
              "[PAPER-RESTORE] moved the unreadable state file aside to " + aside.string());
  }
}

// 16 MB is 16777216 bytes, so one byte over is refused with its size in the message before any
// parse, and the file is still moved aside whole.
TEST_F(StateFileTest, AHugeStateFileIsRefusedUnreadWithinItsSize) {
  const std::string path = config->state_json_path;
  write_file(path, std::string(16 * 1024 * 1024 + 1, '['));
  BotState state = fresh_ledger();
  const PaperRestore result = restore_paper_state(path, state, kNow);
  EXPECT_FALSE(result.restored);
  ASSERT_FALSE(result.log_lines.empty());
  EXPECT_NE(result.log_lines[0].find("is larger than 16 MB (16777217 bytes)"), std::string::npos)
      << result.log_lines[0];
  ASSERT_TRUE(result.moved_aside);
  EXPECT_EQ(fs::file_size(*result.moved_aside), 16u * 1024 * 1024 + 1);

  // Just under the limit, deep brackets are refused by their depth.
  write_file(path, std::string(16 * 1024 * 1024, '['));
  BotState again = fresh_ledger();
  const PaperRestore deep = restore_paper_state(path, again, kNow);
  ASSERT_FALSE(deep.log_lines.empty());
  EXPECT_NE(deep.log_lines[0].find("nests deeper than 64 levels"), std::string::npos);
  ASSERT_TRUE(deep.moved_aside);
  // The previous moved file already holds the name for kNow, so this one gets a -2 suffix instead
  // of overwriting it.
  EXPECT_EQ(deep.moved_aside->string(),  // the same second: a name of its own
            path + ".unreadable-" + std::to_string(static_cast<long long>(kNow)) + "-2");
}

// pnl keeps its floating-point residue so that the round trip below must be exact, not rounded the
// way realized_pnl is.
BookedClose sample_close(const std::string& id, long long signal_id) {
  BookedClose c;
  c.trade = make_position(id, 9.0, kNow - 300);
  c.trade.signal_id = signal_id;
  c.platform = "kalshi";
  c.paper = true;
  c.reason = "TP";
  c.close_price = 0.97;
  c.pnl = 0.6700000000000017;  // as the ledger's sums leave it
  c.pnl_pct = 0.07444444444444463;
  c.closed_ts = kNow - 1.25;
  return c;
}

TEST_F(StateFileTest, PendingClosesAreWrittenOnlyWhenThereAreAnyAndReadBack) {
  BalanceHistory history(720);
  StateSnapshot s = snapshot();
  ASSERT_TRUE(write_state_file(s, history, *logger, kNow));
  // With no pending closes the key is left out altogether.
  EXPECT_FALSE(read_state().contains("pending_closes"));

  s.pending_closes = {sample_close("A", 4), sample_close("B", 0)};
  s.pending_closes[1].paper = false;
  s.pending_closes[1].reason = "SETTLE_LOSS";
  ASSERT_TRUE(write_state_file(s, history, *logger, kNow + 1));
  const Json doc = read_state();
  EXPECT_EQ(keys_of(doc).back(), "pending_closes");
  ASSERT_EQ(doc["pending_closes"].size(), 2u);
  EXPECT_EQ(
      keys_of(doc["pending_closes"][0]),
      (std::vector<std::string>{"market_id", "question", "side", "source", "signal_id",
                                "entry_price", "shares", "cost", "entry_time", "platform", "mode",
                                "reason", "close_price", "pnl", "pnl_pct", "closed_ts"}));
  // paper false is written as mode "live".
  EXPECT_EQ(doc["pending_closes"][1]["mode"], "live");

  BotState state = fresh_ledger();
  const PaperRestore restore = restore_paper_state(config->state_json_path, state, kNow + 2);
  ASSERT_EQ(restore.pending_closes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const BookedClose& got = restore.pending_closes[i];
    const BookedClose& want = s.pending_closes[i];
    EXPECT_EQ(got.trade.market_id, want.trade.market_id);
    EXPECT_EQ(got.trade.question, want.trade.question);
    EXPECT_EQ(got.trade.side, want.trade.side);
    EXPECT_EQ(got.trade.source, want.trade.source);
    EXPECT_EQ(got.trade.signal_id, want.trade.signal_id);
    EXPECT_EQ(got.trade.entry_price, want.trade.entry_price);
    EXPECT_EQ(got.trade.shares, want.trade.shares);
    EXPECT_EQ(got.trade.cost, want.trade.cost);
    EXPECT_EQ(got.trade.entry_time, want.trade.entry_time);
    EXPECT_EQ(got.platform, want.platform);
    EXPECT_EQ(got.paper, want.paper);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.close_price, want.close_price);
    // This must compare equal exactly, since the CSV line written again from a restored close must
    // match the original.
    EXPECT_EQ(got.pnl, want.pnl);  // exactly: the CSV line written again must match
    EXPECT_EQ(got.pnl_pct, want.pnl_pct);
    EXPECT_EQ(got.closed_ts, want.closed_ts);
  }

  // A live engine reads only the closes.
  const PaperRestore live = read_pending_closes(config->state_json_path, kNow + 3);
  // read_pending_closes returns the closes without any log lines and without touching a ledger.
  EXPECT_EQ(live.pending_closes.size(), 2u);
  EXPECT_TRUE(live.log_lines.empty());
}

TEST_F(StateFileTest, ABadPendingCloseIsSkippedAndTheRestStand) {
  Json doc = {{"balance", 50.0},
              {"pending_closes",
               Json::array({booked_close_json(sample_close("A", 4)), Json{{"market_id", "B"}},
                            booked_close_json(sample_close("C", 5))})}};
  // An otherwise complete close is rejected because its mode is neither paper nor live.
  doc["pending_closes"][2]["mode"] = "both";
  write_file(config->state_json_path, doc.dump());
  BotState state = fresh_ledger();
  const PaperRestore result = restore_paper_state(config->state_json_path, state, kNow);
  // Bad closes do not stop the restore: the ledger is still restored and the two skips are counted
  // and logged in row order.
  EXPECT_TRUE(result.restored);
  EXPECT_EQ(state.balance, 50.0);
  ASSERT_EQ(result.pending_closes.size(), 1u);
  EXPECT_EQ(result.pending_closes[0].trade.market_id, "A");
  EXPECT_EQ(result.skipped_rows, 2);
  EXPECT_EQ(result.log_lines[0], "[PAPER-RESTORE] skipped a bad pending close: missing question");
  EXPECT_EQ(result.log_lines[1],
            "[PAPER-RESTORE] skipped a bad pending close: mode is not paper or live");
}

TEST_F(StateFileTest, SignalIdOfAnOlderFileReadsAsZeroAndAWrongOneSkipsTheRow) {
  write_file(config->state_json_path, R"({"open_positions": [
      {"market_id": "OLD"},
      {"market_id": "NEW", "signal_id": 12},
      {"market_id": "BAD", "signal_id": 1.5}
  ]})");
  BotState state = fresh_ledger();
  const PaperRestore result = restore_paper_state(config->state_json_path, state, kNow);
  ASSERT_EQ(state.positions.size(), 2u);
  // A missing signal_id reads as 0, while 1.5 is not a whole number, so that row is skipped rather
  // than truncated.
  EXPECT_EQ(state.positions[0].signal_id, 0);
  EXPECT_EQ(state.positions[1].signal_id, 12);
  EXPECT_EQ(result.log_lines[0],
            "[PAPER-RESTORE] skipped a bad position row: signal_id is not a whole number");
}

// The text is written without building the document, byte for byte the file
// the state file's document gave when it was dumped whole (the fixtures),
// whatever the ledger holds.
TEST_F(StateFileTest, TextIsTheFixedSnapshotsStateFileByteForByte) {
  const std::vector<HistoryPoint> history = {{kNow - 120, 100.0, 95.0, 5.0},
                                             {kNow - 60, 99.12345678901234, 94.1, 5.000000001}};
  // Each case starts from snapshot() and applies its change before the text is compared with its
  // fixture; the lambdas capture nothing, so they convert to the plain function pointer.
  struct Case {
    const char* fixture;  // tests/fixtures/state_file/<fixture>.json
    void (*change)(StateSnapshot&);
  };
  const Case cases[] = {
      {"as_sampled", [](StateSnapshot&) {}},
      {"empty_ledger",
       [](StateSnapshot& s) {
         s.state = BotState{};
         s.events.clear();
         s.running = false;
         s.paused = false;
         s.dry_run = false;
       }},
      {"texts_to_escape",
       [](StateSnapshot& s) {
         Position& p = s.state.positions[0];
         // Covers quote, backslash, tab, newline, control bytes and DEL, which must be escaped in
         // the JSON text.
         p.question = "Quote \" and \\ back\tslash\n\x01\x1f\x7f end";
         // Invalid bytes and a cut-off multi-byte sequence must be written the same way the
         // fixture shows.
         p.market_id = "bad \xff\xfe byte \xe2\x82 cut";
         p.token_id = "";
         p.side = "Ünïcödé — ✅ 🏒";
         p.source = "/slash/";
       }},
      {"numbers_at_the_edges",
       [](StateSnapshot& s) {
         Position& p = s.state.positions[1];
         // Negative zero, the smallest subnormal, 1e21, a large integer-valued double, a negative
         // time, a near-minimum signal_id and 0.1 + 0.2 all test how numbers are formatted.
         p.entry_price = -0.0;
         p.fair_price = 5e-324;
         p.shares = 1e21;
         p.cost = 123456789012345678.0;
         p.entry_fee = 1e-7;
         p.entry_time = -1.5;
         p.signal_id = -9223372036854775807LL;
         s.state.balance = 0.1 + 0.2;
         s.state.realized_pnl = -1e-5;
         s.started_at = 0.0;
       }},
      {"many_positions",  // with events that carry extras, and pending closes
       [](StateSnapshot& s) {
         for (int i = 0; i < 40; ++i)
           s.state.positions.push_back(make_position("KXG-" + std::to_string(i), 1.0 + i, kNow));
         s.events.push_back(Json{{"ts", kNow}, {"kind", "buy"}, {"extra", Json::object()}});
         s.events.push_back(Json{{"list", Json::array({1, 2.5, "x\xff", nullptr, true})},
                                 {"nested", Json{{"a", Json::array()}, {"b", -0.0}}}});
         s.pending_closes = {sample_close("A", 4), sample_close("B", 0)};
         // A lone 0xC3 lead byte in a pending close tests bad UTF-8 outside the positions.
         s.pending_closes[1].trade.question = "bad \xc3 byte";
       }},
  };
  const auto fixture = [](const std::string& name) {
    // Fixtures are read from the state_file folder under QUORVANE_FIXTURES_DIR, one .json file per
    // case name.
    return read_file(fs::path(QUORVANE_FIXTURES_DIR) / "state_file" / (name + ".json"));
  };
  for (const Case& c : cases) {
    StateSnapshot s = snapshot();
    c.change(s);
    EXPECT_EQ(state_file_text(s, history, kNow), fixture(c.fixture)) << c.fixture;
  }
  // An empty history has its own fixture.
  EXPECT_EQ(state_file_text(snapshot(), {}, kNow), fixture("no_history"));
}

TEST_F(StateFileTest, ANonFiniteValueIsNeverWrittenAndThePreviousFileStays) {
  BalanceHistory history(720);
  ASSERT_TRUE(write_state_file(snapshot(), history, *logger, kNow));
  const std::string before = read_file(config->state_json_path);

  StateSnapshot bad = snapshot();
  // A NaN cost makes position_cost non-finite, so the write is refused, the message names that
  // field and the previous file stays.
  bad.state.positions[1].cost = std::numeric_limits<double>::quiet_NaN();
  LogCapture log;
  EXPECT_FALSE(write_state_file(bad, history, *logger, kNow + 1));
  EXPECT_EQ(read_file(config->state_json_path), before);
  EXPECT_TRUE(log.has(
      "state write failed: position_cost is not a finite number; the previous state file is kept"))
      << log.dump();

  StateSnapshot infinite = snapshot();
  infinite.events.push_back(Json{{"kind", "tp"}, {"pnl", std::numeric_limits<double>::infinity()}});
  EXPECT_FALSE(write_state_file(infinite, history, *logger, kNow + 2));
  // Events are checked too, and the message gives the path of the bad value, recent_events[1].pnl.
  EXPECT_TRUE(log.contains("recent_events[1].pnl is not a finite number")) << log.dump();
  EXPECT_EQ(read_file(config->state_json_path), before);

  // The refused ledger left nothing behind in the history: the next good
  // ledger is written.
  EXPECT_TRUE(write_state_file(snapshot(), history, *logger, kNow + 3));
  // No point in the history is non-finite, so a refused write adds nothing to it.
  for (const HistoryPoint& point : history.points()) EXPECT_TRUE(std::isfinite(point.grand_total));
}

}  // namespace
}  // namespace quorvane
