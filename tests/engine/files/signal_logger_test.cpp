/*
 * Checks SignalLogger, which keeps trading signals, their fills, equity snapshots and a
 * closed_trades table in one SQLite database, and appends closed trades to a CSV beside it. Each
 * test gets a fresh temporary directory from the fixture, drives the logger through its calls,
 * then reads the database back with raw SQL over a second connection. The order the tests follow
 * is log_signal first, which returns the row id, then log_open and log_close keyed on that id.
 * Other tests cover reopening, the closed-trades stamp, writes after close() and threads writing
 * at once.
 */
#include "engine/files/signal_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/db_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using quorvane::testing::db_rows;
using quorvane::testing::LogCapture;
using quorvane::testing::read_file;
using quorvane::testing::Row;
using quorvane::testing::TempDir;

namespace quorvane {
namespace {

// Every field but the market id and side is fixed, so tests can compare columns against known
// text; the question comes from the id, so "M" gives "Will M win?", as ReconciliationLookups
// checks.
Signal make_signal(const std::string& market_id, const std::string& side = "YES") {
  Signal s;
  s.market.condition_id = market_id;
  s.market.question = "Will " + market_id + " win?";
  s.side = side;
  s.edge = 0.05;
  s.raw_edge = 0.07;
  s.score = 12.5;
  s.confidence = "HIGH";
  s.kelly_fraction = 0.1;
  s.entry_price = 0.9;
  s.fair_price = 0.95;
  s.source = "sports_simple";
  s.rationale = "lead by 12";
  return s;
}

// Each test owns its TempDir, so no database, WAL file or CSV is shared between tests.
class SignalLoggerTest : public ::testing::Test {
 protected:
  // The CSV lands next to this file as veltrix_trades.csv, so the logger's CSV path follows from
  // the database's directory.
  std::string db() const { return (dir / "veltrix_signals.db").string(); }
  // db_rows opens its own connection and returns every column as text, which is why numbers are
  // compared as strings such as "0.9" or "100.0".
  std::vector<Row> rows(const std::string& sql) const { return db_rows(db(), sql); }
  TempDir dir;
};

// Ordering by rowid also checks the order in which objects are created, so adding, renaming or
// reordering any table, index or trigger changes this expected list.
TEST_F(SignalLoggerTest, SchemaTablesColumnsAndIndexes) {
  SignalLogger logger(db(), true);
  // There are six triggers, one for each of insert, update and delete on fills and on signals, and
  // each is attached to the table it watches.
  EXPECT_EQ(rows("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                 "ORDER BY rowid"),
            (std::vector<Row>{{"table", "signals", "signals"},
                              {"table", "fills", "fills"},
                              {"index", "ix_signals_market", "signals"},
                              {"index", "ix_signals_ts", "signals"},
                              {"table", "equity_snapshots", "equity_snapshots"},
                              {"index", "ix_equity_ts", "equity_snapshots"},
                              {"index", "ix_fills_closed_trades", "fills"},
                              {"table", "closed_trades", "closed_trades"},
                              {"index", "ix_closed_trades_signal", "closed_trades"},
                              {"trigger", "tr_closed_trades_fill_insert", "fills"},
                              {"trigger", "tr_closed_trades_fill_update", "fills"},
                              {"trigger", "tr_closed_trades_fill_delete", "fills"},
                              {"trigger", "tr_closed_trades_signal_insert", "signals"},
                              {"trigger", "tr_closed_trades_signal_update", "signals"},
                              {"trigger", "tr_closed_trades_signal_delete", "signals"}}));

  // name, type, notnull, default, primary key
  const auto columns = [&](const std::string& table) {
    // pk gives the column's 1-based place in the primary key, or 0 when it is not part of it; a
    // missing default reads as the text "NULL".
    return rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                "')");
  };
  // entered defaults to 0, entered_size to 0 and dry_run to 1; rationale is the only nullable text
  // column.
  EXPECT_EQ(columns("signals"), (std::vector<Row>{{"id", "INTEGER", "0", "NULL", "1"},
                                                  {"ts_utc", "REAL", "1", "NULL", "0"},
                                                  {"market_id", "TEXT", "1", "NULL", "0"},
                                                  {"question", "TEXT", "1", "NULL", "0"},
                                                  {"side", "TEXT", "1", "NULL", "0"},
                                                  {"source", "TEXT", "1", "NULL", "0"},
                                                  {"confidence", "TEXT", "1", "NULL", "0"},
                                                  {"entry_price", "REAL", "1", "NULL", "0"},
                                                  {"fair_price", "REAL", "1", "NULL", "0"},
                                                  {"edge", "REAL", "1", "NULL", "0"},
                                                  {"raw_edge", "REAL", "1", "NULL", "0"},
                                                  {"score", "REAL", "1", "NULL", "0"},
                                                  {"kelly_fraction", "REAL", "1", "NULL", "0"},
                                                  {"rationale", "TEXT", "0", "NULL", "0"},
                                                  {"entered", "INTEGER", "1", "0", "0"},
                                                  {"entered_size", "REAL", "0", "0", "0"},
                                                  {"dry_run", "INTEGER", "1", "1", "0"}}));
  // signal_id is nullable, and the close columns have no NOT NULL because they stay empty until
  // log_close fills them in.
  EXPECT_EQ(columns("fills"), (std::vector<Row>{{"id", "INTEGER", "0", "NULL", "1"},
                                                {"signal_id", "INTEGER", "0", "NULL", "0"},
                                                {"opened_ts", "REAL", "1", "NULL", "0"},
                                                {"closed_ts", "REAL", "0", "NULL", "0"},
                                                {"close_reason", "TEXT", "0", "NULL", "0"},
                                                {"close_price", "REAL", "0", "NULL", "0"},
                                                {"pnl", "REAL", "0", "NULL", "0"},
                                                {"pnl_pct", "REAL", "0", "NULL", "0"}}));
  // ts is the primary key, so two snapshots cannot share a time;
  // EquitySnapshotWithARepeatedTimeIsIgnored relies on this.
  EXPECT_EQ(columns("equity_snapshots"),
            (std::vector<Row>{{"ts", "REAL", "0", "NULL", "1"},
                              {"balance", "REAL", "1", "NULL", "0"},
                              {"bank", "REAL", "1", "NULL", "0"},
                              {"position_cost", "REAL", "1", "NULL", "0"},
                              {"grand_total", "REAL", "1", "NULL", "0"},
                              {"open_positions", "INTEGER", "1", "NULL", "0"},
                              {"realized_pnl", "REAL", "1", "NULL", "0"},
                              {"wins", "INTEGER", "1", "NULL", "0"},
                              {"losses", "INTEGER", "1", "NULL", "0"}}));
  // The key is the pair (closed_ts, fill_id), in that order, and every copied column is nullable.
  EXPECT_EQ(columns("closed_trades"),
            (std::vector<Row>{{"closed_ts", "REAL", "1", "NULL", "1"},
                              {"fill_id", "INTEGER", "1", "NULL", "2"},
                              {"id", "INTEGER", "0", "NULL", "0"},
                              {"market_id", "TEXT", "0", "NULL", "0"},
                              {"question", "TEXT", "0", "NULL", "0"},
                              {"side", "TEXT", "0", "NULL", "0"},
                              {"source", "TEXT", "0", "NULL", "0"},
                              {"entry_price", "REAL", "0", "NULL", "0"},
                              {"fair_price", "REAL", "0", "NULL", "0"},
                              {"opened_ts", "REAL", "0", "NULL", "0"},
                              {"close_reason", "TEXT", "0", "NULL", "0"},
                              {"close_price", "REAL", "0", "NULL", "0"},
                              {"pnl", "REAL", "0", "NULL", "0"},
                              {"pnl_pct", "REAL", "0", "NULL", "0"},
                              {"has_signal", "INTEGER", "0", "NULL", "0"}}));
  EXPECT_EQ(rows("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('fills')"),
            (std::vector<Row>{{"signals", "signal_id", "id"}}));
  EXPECT_EQ(rows("SELECT name FROM pragma_index_info('ix_signals_market')"),
            (std::vector<Row>{{"market_id"}}));
  EXPECT_EQ(rows("SELECT name FROM pragma_index_info('ix_signals_ts')"),
            (std::vector<Row>{{"ts_utc"}}));
  EXPECT_EQ(rows("SELECT name FROM pragma_index_info('ix_equity_ts')"), (std::vector<Row>{{"ts"}}));
  // The index holds all eight fills columns with closed_ts first, so reading closed fills in
  // closing order can be answered from the index alone.
  EXPECT_EQ(rows("SELECT name FROM pragma_index_info('ix_fills_closed_trades')"),
            (std::vector<Row>{{"closed_ts"},
                              {"id"},
                              {"signal_id"},
                              {"opened_ts"},
                              {"close_reason"},
                              {"close_price"},
                              {"pnl"},
                              {"pnl_pct"}}));
  EXPECT_EQ(rows("SELECT name FROM pragma_index_info('ix_closed_trades_signal')"),
            (std::vector<Row>{{"id"}}));
  // WAL lets the test's reading connection run while the logger's connection stays open; the -wal
  // file exists because the logger still holds the database.
  EXPECT_EQ(rows("PRAGMA journal_mode"), (std::vector<Row>{{"wal"}}));
  EXPECT_TRUE(fs::exists(db() + "-wal"));
}

// The inner block destroys the first logger before the second opens the same file, so the rows
// must have reached disk.
TEST_F(SignalLoggerTest, ReopeningKeepsRowsAndAMissingCsvGetsItsHeader) {
  {
    SignalLogger logger(db(), true);
    logger.log_open(logger.log_signal(make_signal("A"), true, 5.0), 100.0);
    // log_open writes no CSV row, so a fresh CSV holds only the header.
    EXPECT_EQ(read_file(logger.csv_path()), trade_csv_header());
    EXPECT_EQ(logger.csv_path(), dir / "veltrix_trades.csv");
  }
  // The CSV is removed while the database stays, which shows the constructor writes the header
  // whenever the CSV is missing and keeps the rows already in the database.
  fs::remove(dir / "veltrix_trades.csv");
  SignalLogger again(db(), false);
  EXPECT_EQ(rows("SELECT count(*) FROM signals")[0][0], "1");
  EXPECT_EQ(rows("SELECT count(*) FROM fills")[0][0], "1");
  EXPECT_EQ(read_file(again.csv_path()), trade_csv_header());
}

TEST_F(SignalLoggerTest, UnopenableDatabaseFailsConstruction) {
  // The parent directory does not exist, so the database cannot be created and the constructor
  // throws.
  EXPECT_THROW(SignalLogger((dir / "missing" / "x.db").string(), true), std::runtime_error);
}

TEST_F(SignalLoggerTest, SignalRowsHoldTheSignalTheFlagsAndHostileTextsVerbatim) {
  SignalLogger logger(db(), true);
  // Quotes, SQL fragments, a newline and non-ASCII bytes must come back byte for byte; the fills
  // count at the end shows that no table was dropped.
  Signal hostile = make_signal("KX'); DROP TABLE signals; --");
  hostile.market.question = "O'Brien's \"big\" night'; DROP TABLE fills; -- ünï";
  hostile.rationale = "a\nb";
  // The second argument is stored as entered and the third as entered_size, but a signal that was
  // not entered stores 0.0 even though 9.0 was passed, as got[0] shows.
  const long long rejected = logger.log_signal(hostile, false, 9.0);
  // Only rows written after this call get dry_run 0; the first row keeps 1.
  logger.set_dry_run(false);
  const long long entered = logger.log_signal(make_signal("B", "NO"), true, 7.5);
  // Ids are consecutive, so each call inserts exactly one signal row.
  EXPECT_EQ(entered, rejected + 1);

  const auto got = rows(
      "SELECT market_id, question, side, source, confidence, entry_price, fair_price, edge, "
      "raw_edge, score, kelly_fraction, rationale, entered, entered_size, dry_run FROM signals "
      "ORDER BY id");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            (Row{"KX'); DROP TABLE signals; --",
                 "O'Brien's \"big\" night'; DROP TABLE fills; -- ünï", "YES", "sports_simple",
                 "HIGH", "0.9", "0.95", "0.05", "0.07", "12.5", "0.1", "a\nb", "0", "0.0", "1"}));
  EXPECT_EQ(got[1][0], "B");
  EXPECT_EQ(got[1][2], "NO");
  EXPECT_EQ(got[1][12], "1");
  EXPECT_EQ(got[1][13], "7.5");
  EXPECT_EQ(got[1][14], "0");
  EXPECT_EQ(rows("SELECT count(*) FROM fills")[0][0], "0");  // the table is still there
}

// The first close of a fill wins, and closes keyed on ids that have no fill (0 and 999) are
// ignored without throwing.
TEST_F(SignalLoggerTest, FillsOpenAndCloseOnlyOnce) {
  SignalLogger logger(db(), true);
  const long long id = logger.log_signal(make_signal("A"), true, 5.0);
  logger.log_open(id, 100.0);
  logger.log_close(id, 200.0, "TP", 0.95, 0.25, 0.05);
  logger.log_close(id, 300.0, "SL", 0.1, -4.0, -0.8);  // already closed: no change
  logger.log_close(0, 300.0, "SL", 0.1, -4.0, -0.8);   // no signal: no change, no error
  logger.log_close(999, 300.0, "SL", 0.1, -4.0, -0.8);
  // There is exactly one fill row, so log_open inserts it and log_close updates it in place rather
  // than adding a second row.
  EXPECT_EQ(
      rows("SELECT signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, pnl_pct "
           "FROM fills"),
      (std::vector<Row>{{std::to_string(id), "100.0", "200.0", "TP", "0.95", "0.25", "0.05"}}));
}

// The stamp a reader of the closed trades keeps what it read under: it moves
// once a write that changes them has ended, and not before.
TEST_F(SignalLoggerTest, TheClosedTradesStampMovesOnceAWriteThatChangesThemHasEnded) {
  SignalLogger logger(db(), true);
  SignalLogger other((dir / "other.db").string(), true);
  // Stamps of two different databases differ, so a saved stamp cannot be mistaken for one taken
  // from another database.
  EXPECT_NE(logger.closed_trades_stamp(), other.closed_trades_stamp());
  std::uint64_t stamp = logger.closed_trades_stamp();
  // Reports whether the stamp changed since the previous check and saves the new value, so each
  // expectation sees only the changes made since the last one.
  const auto moved = [&] {
    const std::uint64_t now = logger.closed_trades_stamp();
    const bool changed = now != stamp;
    stamp = now;
    return changed;
  };

  // Writes that leave the closed trades as they are.
  const long long first = logger.log_signal(make_signal("A"), true, 5.0);
  logger.log_open(first, 100.0);
  // The designated initializer sets ts only; every other field keeps its default value.
  logger.log_equity_snapshot({.ts = 1.0});
  logger.log_close(999, 300.0, "SL", 0.1, -4.0, -0.8);  // no fill of that signal
  EXPECT_FALSE(moved());

  // A close outside a batch commits at once.
  logger.log_close(first, 200.0, "TP", 0.95, 0.25, 0.05);
  EXPECT_TRUE(moved());
  logger.log_close(first, 300.0, "SL", 0.1, -4.0, -0.8);  // closed already: no change
  EXPECT_FALSE(moved());

  // In a batch, once its transaction has ended.
  const long long second = logger.log_signal(make_signal("B"), true, 5.0);
  logger.log_open(second, 100.0);
  {
    // Batch keeps one transaction open across several writes; while the close is uncommitted the
    // stamp stays put, and it moves as soon as commit() ends the transaction.
    SignalLogger::Batch batch(logger);
    logger.log_close(second, 250.0, "SL", 0.5, -1.0, -0.1);
    EXPECT_FALSE(moved()) << "moved while another connection still reads the trades before it";
    logger.commit();
    EXPECT_TRUE(moved());
  }
  // Ending the Batch's scope after commit() leaves nothing more to move the stamp.
  EXPECT_FALSE(moved());

  // A signal row written again (a restart's repair) may complete a closed fill.
  SignalRow row;
  row.id = 500;
  row.market_id = "C";
  // ensure_signal_row returns true when it inserted the row and false when a row with that id was
  // already there; only the insert moves the stamp, even though signal 500 has no fill.
  EXPECT_TRUE(logger.ensure_signal_row(row));
  EXPECT_TRUE(moved());
  EXPECT_FALSE(logger.ensure_signal_row(row));
  EXPECT_FALSE(moved());
}

// The rejected signal, the older entered YES signal and the NO signal must all be passed over in
// favour of the later entered YES signal.
TEST_F(SignalLoggerTest, ReconciliationLookups) {
  SignalLogger logger(db(), true);
  logger.log_signal(make_signal("M", "YES"), false);  // not entered
  const long long old_yes = logger.log_signal(make_signal("M", "YES"), true, 1.0);
  const long long newest_yes = logger.log_signal(make_signal("M", "YES"), true, 2.0);
  logger.log_signal(make_signal("M", "NO"), true, 3.0);

  const auto found = logger.newest_entered_signal("M", "YES", 0.0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, newest_yes);
  EXPECT_EQ(found->question, "Will M win?");
  EXPECT_EQ(found->source, "sports_simple");
  EXPECT_DOUBLE_EQ(found->entry_price, 0.9);
  EXPECT_DOUBLE_EQ(found->fair_price, 0.95);
  EXPECT_GT(found->ts_utc, 0.0);
  // Passing the found row's own ts returns nothing, so a signal must be strictly newer than the
  // bound to be found.
  EXPECT_FALSE(logger.newest_entered_signal("M", "YES", found->ts_utc).has_value());
  EXPECT_FALSE(logger.newest_entered_signal("Other", "YES", 0.0).has_value());

  // Before log_open both flags are false; after the close has_open turns false again, so the two
  // flags tell apart a fill that is open and one that is closed.
  EXPECT_FALSE(logger.fill_state(old_yes).has_open);
  EXPECT_FALSE(logger.fill_state(old_yes).has_closed);
  logger.log_open(old_yes, 10.0);
  EXPECT_TRUE(logger.fill_state(old_yes).has_open);
  logger.log_close(old_yes, 20.0, "SL", 0.5, -1.0, -0.5);
  EXPECT_FALSE(logger.fill_state(old_yes).has_open);
  EXPECT_TRUE(logger.fill_state(old_yes).has_closed);
}

TEST_F(SignalLoggerTest, EquitySnapshotWithARepeatedTimeIsIgnored) {
  LogCapture log;
  SignalLogger logger(db(), true);
  // The positional fields follow the column order: ts, balance, bank, position_cost, grand_total,
  // open_positions, realized_pnl, wins, losses.
  logger.log_equity_snapshot({1000.0, 90.0, 5.0, 10.0, 105.0, 2, 3.5, 4, 1});
  logger.log_equity_snapshot({1000.0, 1.0, 1.0, 1.0, 3.0, 0, 0.0, 0, 0});
  EXPECT_EQ(rows("SELECT * FROM equity_snapshots"),
            (std::vector<Row>{{"1000.0", "90.0", "5.0", "10.0", "105.0", "2", "3.5", "4", "1"}}));
  // The duplicate is dropped without a warning, so a repeated time is not treated as a failure.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SignalLoggerTest, CsvRowsCarryTheModeAndFailuresOnlyWarn) {
  LogCapture log;
  SignalLogger logger(db(), true);
  Position p;
  p.signal_id = 7;
  p.market_id = "M";
  p.question = "q";
  p.side = "NO";
  p.source = "s";
  p.entry_time = 1772388245.0;
  p.entry_price = 0.5;
  p.shares = 4.0;
  p.cost = 2.0;
  // Fields are signal id, mode, platform, market, question, side, source, the two times as UTC ISO
  // strings ending in Z, entry price, close price, shares (written as 4), cost, then shares times
  // close price (4×1.0 = 4.0, and 4×0.25 = 1.0 below), pnl, pnl_pct and reason; each line ends in
  // CRLF.
  logger.log_close_csv(p, "kalshi", "SETTLE_WIN", 1.0, 2.0, 1.0, 1772388305.0);
  logger.set_dry_run(false);
  // The mode column reads paper while the logger is in dry run and live after set_dry_run(false).
  logger.log_close_csv(p, "kalshi", "SL", 0.25, -1.0, -0.5, 1772388305.0);
  EXPECT_EQ(read_file(logger.csv_path()),
            trade_csv_header() +
                "7,paper,kalshi,M,q,NO,s,2026-03-01T18:04:05Z,2026-03-01T18:05:05Z,0.5,1.0,4,2.0,"
                "4.0,2.0,1.0,SETTLE_WIN\r\n"
                "7,live,kalshi,M,q,NO,s,2026-03-01T18:04:05Z,2026-03-01T18:05:05Z,0.5,0.25,4,2.0,"
                "1.0,-1.0,-0.5,SL\r\n");

  fs::remove(logger.csv_path());
  // A directory in the CSV's place makes the append fail; the call must not throw and logs exactly
  // one warning with the prefix checked below.
  fs::create_directory(logger.csv_path());  // appending now fails
  logger.log_close_csv(p, "kalshi", "SL", 0.25, -1.0, -0.5, 1772388305.0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("[csv] failed to append trade row: ", 0), 0u) << log.lines()[0];
}

TEST_F(SignalLoggerTest, AfterCloseWritesFailOrWarn) {
  LogCapture log;
  SignalLogger logger(db(), true);
  // Calling close() a second time must not throw.
  logger.close();
  logger.close();
  // Once closed, signal and fill writes throw, but a snapshot write only logs a warning.
  EXPECT_THROW(logger.log_signal(make_signal("A"), false), std::runtime_error);
  EXPECT_THROW(logger.log_open(1, 1.0), std::runtime_error);
  logger.log_equity_snapshot({1.0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(log.has("[snapshot] write failed: the signal log is closed"));
}

// The loop logs signals while request threads close positions: every id is the
// row its own call inserted, and every close lands.
TEST_F(SignalLoggerTest, ConcurrentWritersGetTheirOwnRowIds) {
  // Six threads each log 40 signals, open each one and close every even one, so there are 240
  // signals and 120 closes; every id a call returns must name the row that call inserted, not a
  // row another thread wrote in between.
  SignalLogger logger(db(), true);
  constexpr int kThreads = 6;
  constexpr int kPerThread = 40;
  std::vector<std::vector<std::pair<long long, std::string>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string market = "T" + std::to_string(t) + "-" + std::to_string(i);
        const long long id = logger.log_signal(make_signal(market), true, 1.0);
        logger.log_open(id, 1.0);
        if (i % 2 == 0) logger.log_close(id, 2.0, "MANUAL_API", 0.5, 0.1, 0.1);
        made[t].emplace_back(id, market);
      }
    });
  }
  for (auto& t : threads) t.join();

  std::set<long long> ids;
  std::map<std::string, std::string> market_by_id;
  // This maps every stored id to its market, so any id a thread got for someone else's row shows
  // up as a market mismatch.
  for (const auto& row : rows("SELECT id, market_id FROM signals")) market_by_id[row[0]] = row[1];
  for (const auto& list : made) {
    for (const auto& [id, market] : list) {
      ids.insert(id);
      EXPECT_EQ(market_by_id[std::to_string(id)], market);
    }
  }
  // Exactly 240 distinct ids, and as many signal rows as ids, means no thread got a duplicate id
  // and no insert was lost.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(market_by_id.size(), ids.size());
  EXPECT_EQ(rows("SELECT count(*) FROM fills WHERE closed_ts IS NOT NULL")[0][0],
            std::to_string(kThreads * kPerThread / 2));
}

}  // namespace
}  // namespace quorvane
