// The /trades read walks the newest entries of ix_fills_closed_trades, which
// holds the fills columns it returns, and looks the signals up by their id
// (never a fills row, never a sort), on a database the signal log created and
// on an older file once the signal log has opened it again: one of an engine
// before any index on the close time, and one with the index on the close
// time alone (ix_fills_closed_ts), which the new index replaces.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/control/signal_db_reader.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

using quorvane::testing::db_rows;
using quorvane::testing::TempDir;

// The plan SQLite chooses for the /trades read, one step a line.
std::string trades_plan(const std::string& db) {
  std::string plan;
  for (const auto& row : db_rows(db, std::string("EXPLAIN QUERY PLAN ") + kClosedTradesQuery)) {
    plan += row.back() + "\n";
  }
  return plan;
}

// The fills from the index alone, each signal by its id, nothing scanned, and
// the order the index's (no sort).
bool uses_the_index(const std::string& plan) {
  const auto has = [&](const char* text) { return plan.find(text) != std::string::npos; };
  return has("COVERING INDEX ix_fills_closed_trades") && has("s USING INTEGER PRIMARY KEY") &&
         !has("SCAN") && !has("TEMP B-TREE");
}

std::vector<std::string> index_names(const std::string& db) {
  std::vector<std::string> names;
  for (const auto& row : db_rows(db,
                                 "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                 "tbl_name = 'fills' ORDER BY name")) {
    names.push_back(row[0]);
  }
  return names;
}

// Forty closed trades, closed out of their opening order, some at one time.
void log_closed_trades(const std::string& db) {
  SignalLogger log(db, true);
  for (int i = 0; i < 40; ++i) {
    Signal s;
    s.market.condition_id = "KXNHLGAME-26MAR01T" + std::to_string(i) + "-T";
    s.market.question = "Team " + std::to_string(i) + " at Rivals Winner?";
    s.side = "YES";
    s.confidence = "MED";
    s.source = "market_fav_hockey";
    const long long id = log.log_signal(s, true, 2.0);
    log.log_open(id, 1.77e9 + i);
    log.log_close(id, 1.77e9 + 100.0 * ((i * 7) % 13), "TP", 0.6, 0.5, 0.1);
  }
  log.log_open(log.log_signal(Signal{}, true, 2.0), 1.78e9);  // still open
}

void run_sql(const std::string& db, const char* sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
  const std::string message = sqlite3_errmsg(handle);
  sqlite3_close(handle);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

TEST(ClosedTradesIndex, TheTradesReadOfANewDatabaseGoesThroughTheIndex) {
  TempDir dir;
  const std::string db = (dir.path() / "signals.db").string();
  log_closed_trades(db);
  EXPECT_TRUE(uses_the_index(trades_plan(db))) << trades_plan(db);
  EXPECT_EQ(read_closed_trades(db, 500).size(), 40u);
}

// An older engine's file: `older_index` is the SQL of the index it had on
// the fills (empty: none).
void check_older_file(const std::string& older_index) {
  TempDir dir;
  const std::string db = (dir.path() / "signals.db").string();
  log_closed_trades(db);
  run_sql(db, "DROP INDEX ix_fills_closed_trades");
  if (!older_index.empty()) run_sql(db, older_index.c_str());
  ASSERT_FALSE(uses_the_index(trades_plan(db)));
  const auto before = read_closed_trades(db, 500);
  ASSERT_EQ(before.size(), 40u);

  { SignalLogger reopened(db, true); }

  EXPECT_TRUE(uses_the_index(trades_plan(db))) << trades_plan(db);
  EXPECT_EQ(index_names(db), std::vector<std::string>{"ix_fills_closed_trades"});
  EXPECT_EQ(read_closed_trades(db, 500), before);
  EXPECT_EQ(read_closed_trades(db, 7), decltype(before)(before.begin(), before.begin() + 7));

  { SignalLogger again(db, true); }  // a later open finds the index as it is
  EXPECT_EQ(index_names(db), std::vector<std::string>{"ix_fills_closed_trades"});
  EXPECT_EQ(read_closed_trades(db, 500), before);
}

TEST(ClosedTradesIndex, AFileWithoutAnIndexOnTheCloseTimeGetsItWhenOpenedAndReadsTheSame) {
  check_older_file("");
}

TEST(ClosedTradesIndex, AFileWithTheIndexOnTheCloseTimeAloneGetsTheNewOneAndReadsTheSame) {
  check_older_file("CREATE INDEX ix_fills_closed_ts ON fills(closed_ts)");
}

// An older engine opening a newer file adds its index back beside the new
// one; the read keeps the new one and reads the same.
TEST(ClosedTradesIndex, BothIndexesReadThroughTheNewOne) {
  TempDir dir;
  const std::string db = (dir.path() / "signals.db").string();
  log_closed_trades(db);
  const auto before = read_closed_trades(db, 500);
  run_sql(db, "CREATE INDEX ix_fills_closed_ts ON fills(closed_ts)");
  EXPECT_TRUE(uses_the_index(trades_plan(db))) << trades_plan(db);
  EXPECT_EQ(read_closed_trades(db, 500), before);
}

}  // namespace
}  // namespace quorvane::control
