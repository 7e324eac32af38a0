// closed_trades, the copy of each closed fill with its signal's columns that
// the /trades read walks: filled when a file without it (an older engine's) is
// opened, kept by triggers through the writes of this engine, of an older one
// and of any other writer, and read exactly as the join of the fills and the
// signals reads (the read of a file without the copy, and of older engines):
// the same rows, values and types, in the same order, and the reply's text
// byte for byte the dump of those rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/control/request.h"
#include "engine/control/signal_db_reader.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/older_signal_db.h"
#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::db_exec;
using quorvane::testing::db_rows;
using quorvane::testing::kDropClosedTradesCopy;
using quorvane::testing::TempDir;

// The schema the engine before the copy set up at every open, as it was.
constexpr const char* kOlderSchema = R"sql(
CREATE TABLE IF NOT EXISTS signals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts_utc REAL NOT NULL,
  market_id TEXT NOT NULL,
  question TEXT NOT NULL,
  side TEXT NOT NULL,
  source TEXT NOT NULL,
  confidence TEXT NOT NULL,
  entry_price REAL NOT NULL,
  fair_price REAL NOT NULL,
  edge REAL NOT NULL,
  raw_edge REAL NOT NULL,
  score REAL NOT NULL,
  kelly_fraction REAL NOT NULL,
  rationale TEXT,
  entered INTEGER NOT NULL DEFAULT 0,
  entered_size REAL DEFAULT 0,
  dry_run INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS fills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  signal_id INTEGER REFERENCES signals(id),
  opened_ts REAL NOT NULL,
  closed_ts REAL,
  close_reason TEXT,
  close_price REAL,
  pnl REAL,
  pnl_pct REAL
);
CREATE INDEX IF NOT EXISTS ix_signals_market ON signals(market_id);
CREATE INDEX IF NOT EXISTS ix_signals_ts ON signals(ts_utc);
CREATE TABLE IF NOT EXISTS equity_snapshots (
  ts REAL PRIMARY KEY,
  balance REAL NOT NULL,
  bank REAL NOT NULL,
  position_cost REAL NOT NULL,
  grand_total REAL NOT NULL,
  open_positions INTEGER NOT NULL,
  realized_pnl REAL NOT NULL,
  wins INTEGER NOT NULL,
  losses INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_equity_ts ON equity_snapshots(ts);
CREATE INDEX IF NOT EXISTS ix_fills_closed_trades
  ON fills(closed_ts, id, signal_id, opened_ts, close_reason, close_price, pnl, pnl_pct);
DROP INDEX IF EXISTS ix_fills_closed_ts;
)sql";

// A signal row as the older engine wrote it; `id` 0 lets SQLite choose.
std::string older_signal(int id, const std::string& market, const std::string& question) {
  return "INSERT INTO signals (" + std::string(id ? "id, " : "") +
         "ts_utc, market_id, question, side, source, confidence, entry_price, fair_price, edge, "
         "raw_edge, score, kelly_fraction, rationale, entered, entered_size, dry_run) VALUES (" +
         (id ? std::to_string(id) + ", " : "") + "1.77e9, " + market + ", " + question +
         ", 'YES', 'market_fav_hockey', 'MED', 0.55, 0.62, 0.04, 0.07, 1.2, 0.1, 'holds', 1, 5.5, "
         "1);";
}

std::string count(const std::string& db, const std::string& sql) { return db_rows(db, sql)[0][0]; }

// The read of an engine before the copy: the same file, without the copy.
Json join_read(const std::string& db, int limit) {
  const std::string older = db + ".without-copy";
  fs::remove(older);
  db_exec(db, "VACUUM INTO '" + older + "'");
  db_exec(older, kDropClosedTradesCopy);
  Json rows = read_closed_trades(older, limit);
  fs::remove(older);
  return rows;
}

// The copy reads as the join at every limit, as text too.
void expect_reads_as_the_join(const std::string& db) {
  ASSERT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'closed_trades'"), "1");
  EXPECT_EQ(count(db, "SELECT count(*) FROM closed_trades"),
            count(db, "SELECT count(*) FROM fills WHERE closed_ts IS NOT NULL"));
  const Json all = join_read(db, 500);
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{500}}) {
    const Json expected(Json::array_t(all.begin(), all.begin() + std::min(limit, all.size())));
    EXPECT_EQ(read_closed_trades(db, static_cast<int>(limit)), expected) << "limit " << limit;
    EXPECT_EQ(read_closed_trades_text(db, static_cast<int>(limit)), dump_json(expected))
        << "limit " << limit;
  }
}

// Trades of every shape the join has to agree on: ties in the close time,
// fills without their signal (a signal id no row has, none at all), open
// fills, text that must be escaped or is not UTF-8, a blob, integral,
// infinite and missing numbers.
void write_hard_trades(const std::string& db) {
  std::string sql = "BEGIN;";
  for (int i = 1; i <= 40; ++i) {
    sql += older_signal(0, "'KXNHLGAME-26MAR01T" + std::to_string(i) + "-T'",
                        "'Team " + std::to_string(i) + " at Rivals Winner?'");
    sql +=
        "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, "
        "pnl_pct) VALUES (last_insert_rowid(), 1.77e9, " +
        (i % 9 == 0 ? std::string("NULL") : std::to_string(1.77e9 + 60.0 * ((i * 7) % 13))) +
        ", 'TP', 0.6, " + std::to_string(i % 5) + ".25, 0.1);";
  }
  sql +=
      older_signal(0, "'KX-\"quoted\"\\back'", "'Line\nbreak\ttab \x01 caf\xc3\xa9 \xe2\x82\xac'");
  sql +=
      "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, "
      "pnl_pct) VALUES (last_insert_rowid(), 1.77e9, 1.77e9 + 60, 'SL', 1, 9e999, -9e999);";
  sql += older_signal(0, "'KX-BAD'", "CAST(x'4142c3' AS TEXT) || CAST(x'ff' AS TEXT)");
  sql +=
      "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, "
      "pnl_pct) VALUES (last_insert_rowid(), 1.77e9, 1.77e9 + 120, NULL, NULL, NULL, NULL);";
  sql += older_signal(0, "x'00414243'", "'blob market'");
  sql +=
      "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, "
      "pnl_pct) VALUES (last_insert_rowid(), 1.77e9, 1.77e9 + 120, 'TP', 0.5, 2, 0);";
  sql +=
      "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason) "
      "VALUES (99999, 1.77e9, 1.77e9 + 600, 'TP');";
  sql +=
      "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason) "
      "VALUES (NULL, 1.77e9, 1.77e9 + 600, 'TP');";
  sql += "COMMIT;";
  db_exec(db, sql);
}

// A file as the engine before the copy left it.
std::string older_file(const TempDir& dir) {
  const std::string db = (dir.path() / "signals.db").string();
  db_exec(db, "PRAGMA journal_mode=WAL;");
  db_exec(db, kOlderSchema);
  write_hard_trades(db);
  return db;
}

TEST(ClosedTradesCopy, AnOlderFileGetsItsCopyWhenOpenedAndReadsTheSame) {
  TempDir dir;
  const std::string db = older_file(dir);
  const Json before = read_closed_trades(db, 500);  // no copy yet: the join
  const std::string text_before = read_closed_trades_text(db, 500);
  ASSERT_EQ(before.size(), 39u);  // 41 closed fills, 2 without their signal
  ASSERT_EQ(text_before, dump_json(before));

  { SignalLogger opened(db, true); }

  EXPECT_EQ(read_closed_trades(db, 500), before);
  EXPECT_EQ(read_closed_trades_text(db, 500), text_before);
  EXPECT_EQ(read_closed_trades(db, 7), Json(Json::array_t(before.begin(), before.begin() + 7)));
  expect_reads_as_the_join(db);

  { SignalLogger again(db, true); }  // a later open finds the copy and adds nothing
  expect_reads_as_the_join(db);
  EXPECT_EQ(read_closed_trades_text(db, 500), text_before);
}

// The engine before the copy opens a newer file, writes to it as it did and
// reads it with its own statement: its writes keep the copy (the triggers are
// the file's), and both reads agree.
TEST(ClosedTradesCopy, AnOlderEngineWorksOnANewerFileAndItsWritesKeepTheCopy) {
  TempDir dir;
  const std::string db = older_file(dir);
  { SignalLogger opened(db, true); }

  db_exec(db, kOlderSchema);
  db_exec(db,
          "BEGIN;" + older_signal(0, "'KX-NEW-1'", "'New one?'") +
              "INSERT INTO fills (signal_id, opened_ts) VALUES (last_insert_rowid(), 1.78e9);"
              "UPDATE fills SET closed_ts = 1.78e9 + 5, close_reason = 'TP', close_price = 0.7, "
              "pnl = 1.5, pnl_pct = 0.2 WHERE signal_id = (SELECT max(id) FROM signals) AND "
              "closed_ts IS NULL;"
              // a fill opened and closed before its signal row, then the signal written
              "INSERT INTO fills (signal_id, opened_ts) SELECT 5000, 1.78e9 "
              "WHERE NOT EXISTS (SELECT 1 FROM fills WHERE signal_id = 5000);"
              "UPDATE fills SET closed_ts = 1.78e9 + 9, close_reason = 'SL', close_price = 0.1, "
              "pnl = -1, pnl_pct = -0.5 WHERE signal_id = 5000 AND closed_ts IS NULL;" +
              std::string("INSERT OR IGNORE INTO signals (id, ts_utc, market_id, question, side, "
                          "source, confidence, entry_price, fair_price, edge, raw_edge, score, "
                          "kelly_fraction, rationale, entered, entered_size, dry_run) VALUES "
                          "(5000, 1.78e9, 'KX-LATE', 'Late?', 'NO', 'sports_simple', 'LOW', 0.3, "
                          "0.4, 0, 0, 0, 0, NULL, 1, 1, 1);") +
              "COMMIT;");
  expect_reads_as_the_join(db);
  EXPECT_EQ(read_closed_trades(db, 1)[0]["market_id"], "KX-LATE");

  // The older engine's own read of the newer file: the same rows.
  const std::string join = std::string(kClosedTradesQuery);
  const std::string copy = std::string(kClosedTradesCopyQuery);
  const auto with_limit = [](std::string sql) { return sql.replace(sql.rfind('?'), 1, "500"); };
  EXPECT_EQ(db_rows(db, with_limit(join)), db_rows(db, with_limit(copy)));
}

TEST(ClosedTradesCopy, FollowsEveryWriteOfTheFillsAndTheSignals) {
  TempDir dir;
  const std::string db = older_file(dir);
  { SignalLogger opened(db, true); }
  const char* const writes[] = {
      "UPDATE signals SET question = 'Renamed?', entry_price = 0.5 WHERE id = 3",
      "UPDATE signals SET ts_utc = 1.0, rationale = 'x' WHERE id = 4",  // no column of the copy
      "UPDATE signals SET id = 777 WHERE id = 5",                       // its fill loses its signal
      "UPDATE signals SET id = 5 WHERE id = 777",                       // and finds it again
      "DELETE FROM signals WHERE id = 6",
      "UPDATE signals SET id = 99999 WHERE id = 7",        // the fill that had no signal finds one
      "UPDATE fills SET closed_ts = NULL WHERE id = 8",    // opened again
      "UPDATE fills SET closed_ts = 1.77e9 WHERE id = 9",  // closed
      "UPDATE fills SET pnl = 7, close_reason = 'EXP' WHERE id = 10",
      "UPDATE fills SET id = 500 WHERE id = 11",
      "UPDATE fills SET signal_id = 12 WHERE id = 13",
      "UPDATE fills SET signal_id = NULL WHERE id = 14",
      "DELETE FROM fills WHERE id = 15",
      "DELETE FROM fills WHERE closed_ts IS NULL",
      "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, "
      "pnl_pct) VALUES (2, 1.0, 1.77e9 + 60, 'TP', 0.6, 0.5, 0.1)",
      "INSERT OR IGNORE INTO signals (id, ts_utc, market_id, question, side, source, "
      "confidence, entry_price, fair_price, edge, raw_edge, score, kelly_fraction, entered) "
      "VALUES (6, 1.0, 'KX-BACK', 'Back?', 'YES', 's', 'MED', 0.1, 0.2, 0, 0, 0, 0, 1)",
      "INSERT OR IGNORE INTO signals (id, ts_utc, market_id, question, side, source, "
      "confidence, entry_price, fair_price, edge, raw_edge, score, kelly_fraction, entered) "
      "VALUES (6, 1.0, 'KX-IGNORED', 'Ignored?', 'YES', 's', 'MED', 0.1, 0.2, 0, 0, 0, 0, 1)",
      "INSERT OR REPLACE INTO signals (id, ts_utc, market_id, question, side, source, "
      "confidence, entry_price, fair_price, edge, raw_edge, score, kelly_fraction, entered) "
      "VALUES (16, 1.0, 'KX-REPLACED', 'Replaced?', 'NO', 's', 'MED', 0.3, 0.4, 0, 0, 0, 0, 1)",
  };
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    db_exec(db, write);
    expect_reads_as_the_join(db);
  }
}

// The engine's own path for a fill closed before its signal row was written
// (the row comes back from the journal after a restart).
TEST(ClosedTradesCopy, ASignalWrittenAfterItsClosedFillJoinsIt) {
  TempDir dir;
  const std::string db = (dir.path() / "signals.db").string();
  SignalLogger log(db, true);
  SignalRow row;
  row.id = 42;
  row.ts_utc = 1.77e9;
  row.market_id = "KX-LATE";
  row.question = "Late?";
  row.side = "YES";
  row.source = "sports_simple";
  row.confidence = "MED";
  row.entry_price = 0.4;
  row.fair_price = 0.5;
  ASSERT_TRUE(log.ensure_fill_opened(row.id, 1.77e9));
  log.log_close(row.id, 1.77e9 + 60, "TP", 0.6, 0.5, 0.2);
  EXPECT_EQ(read_closed_trades_text(db, 500), "[]");
  expect_reads_as_the_join(db);

  ASSERT_TRUE(log.ensure_signal_row(row));
  ASSERT_EQ(read_closed_trades(db, 500).size(), 1u);
  EXPECT_EQ(read_closed_trades(db, 500)[0]["question"], "Late?");
  expect_reads_as_the_join(db);
}

// Each write finds the copies it changes through an index: it steps through
// no more rows of a whole table than the same write on the file without the
// copy (the AUTOINCREMENT counters are such a table).
TEST(ClosedTradesCopy, WritesFindTheirCopiesWithoutAScan) {
  TempDir dir;
  const std::string db = older_file(dir);
  { SignalLogger opened(db, true); }
  const std::string older = db + ".older";
  db_exec(db, "VACUUM INTO '" + older + "'");
  db_exec(older, kDropClosedTradesCopy);
  const auto scan_steps = [](const std::string& file, const char* sql) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(handle);
    const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return steps;
  };
  for (const char* write : {
           "UPDATE fills SET closed_ts = 1.79e9, pnl = 1 WHERE id = 3",
           "INSERT INTO fills (signal_id, opened_ts, closed_ts) VALUES (4, 1, 2)",
           "DELETE FROM fills WHERE id = 5",
           "UPDATE signals SET question = 'Q?' WHERE id = 6",
           "DELETE FROM signals WHERE id = 7",
           "INSERT INTO signals (id, ts_utc, market_id, question, side, source, confidence, "
           "entry_price, fair_price, edge, raw_edge, score, kelly_fraction) VALUES (7, 1, 'm', "
           "'q', 's', 's', 'c', 0, 0, 0, 0, 0, 0)",
       }) {
    EXPECT_EQ(scan_steps(db, write), scan_steps(older, write)) << write;
  }
  expect_reads_as_the_join(db);
}

TEST(ClosedTradesCopy, TheTextOfNoFileOrNoTablesIsAnEmptyList) {
  TempDir dir;
  EXPECT_EQ(read_closed_trades_text((dir.path() / "missing.db").string(), 500), "[]");
  const std::string empty = (dir.path() / "empty.db").string();
  db_exec(empty, "CREATE TABLE other (x)");
  EXPECT_EQ(read_closed_trades_text(empty, 500), "[]");
  const std::string fresh = (dir.path() / "fresh.db").string();
  { SignalLogger created(fresh, true); }
  EXPECT_EQ(read_closed_trades_text(fresh, 500), "[]");
}

}  // namespace
}  // namespace quorvane::control
