// The /trades read finds the newest closes through the index on
// fills(closed_ts), on a database the signal log created and on an older file
// (without that index) once the signal log has opened it again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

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

bool uses_the_index(const std::string& plan) {
  return plan.find("ix_fills_closed_ts") != std::string::npos &&
         plan.find("TEMP B-TREE") == std::string::npos;  // the index gives the order too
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

TEST(ClosedTradesIndex, AnOlderFileGetsTheIndexWhenOpenedAndReadsTheSame) {
  TempDir dir;
  const std::string db = (dir.path() / "signals.db").string();
  log_closed_trades(db);
  run_sql(db, "DROP INDEX ix_fills_closed_ts");  // as an older engine left it
  ASSERT_FALSE(uses_the_index(trades_plan(db)));
  const auto before = read_closed_trades(db, 500);

  { SignalLogger reopened(db, true); }

  EXPECT_TRUE(uses_the_index(trades_plan(db))) << trades_plan(db);
  EXPECT_EQ(read_closed_trades(db, 500), before);
  EXPECT_EQ(read_closed_trades(db, 7), decltype(before)(before.begin(), before.begin() + 7));
}

}  // namespace
}  // namespace quorvane::control
