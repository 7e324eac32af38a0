/*
 * Tests how a booked close reaches the fills table of the signal database and the trade CSV,
 * through log_booked_close and replay_booked_close. The fixture's SignalLogger owns both stores.
 * open_fill leaves the entered signal and open fill a buy would, close_of builds the close, and
 * closed_fills and csv read back what landed. A replay writes only the row a store lacks, and a
 * failing database never costs the CSV row.
 */
#include "engine/files/close_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/signal_logger.h"
#include "engine/files/trade_csv.h"
#include "tests/support/db_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using quorvane::testing::db_rows;
using quorvane::testing::LogCapture;
using quorvane::testing::read_file;
using quorvane::testing::Row;
using quorvane::testing::TempDir;

namespace quorvane {
namespace {

// The data rows of the CSV (header dropped), CRLF removed.
std::vector<std::string> csv_rows(const std::string& text) {
  std::vector<std::string> rows;
  // The first CRLF ends the header, and each row is the text between one CRLF and the next, so a
  // final line without CRLF is dropped; "h\r\nr1\r\nr2\r\n" yields r1 and r2.
  std::size_t at = text.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t next = text.find("\r\n", at + 2);
    if (next == std::string::npos) break;
    rows.push_back(text.substr(at + 2, next - at - 2));
    at = next;
  }
  return rows;
}

class CloseJournalTest : public ::testing::Test {
 protected:
  // The path comes from dir, which is declared before logger and so is built first; swapping the
  // two members would use dir before it exists.
  CloseJournalTest() : logger((dir / "signals.db").string(), false) {}

  // An entered signal with its open fill row, as a buy leaves them.
  long long open_fill(const std::string& market_id) {
    Signal s;
    s.market.condition_id = market_id;
    s.market.question = market_id + " Winner?";
    s.side = "YES";
    s.confidence = "HIGH";
    s.entry_price = 0.9;
    // Logs the signal as entered with size 9.9 and returns the id the fill row and the close link
    // on.
    const long long id = logger.log_signal(s, true, 9.9);
    logger.log_open(id, 1772388000.0);
    return id;
  }

  BookedClose close_of(const std::string& market_id, long long signal_id) const {
    BookedClose c;
    c.trade.market_id = market_id;
    c.trade.question = market_id + " Winner, tonight?";
    c.trade.side = "YES";
    c.trade.source = "market_fav_hockey";
    c.trade.signal_id = signal_id;
    c.trade.entry_price = 0.9;
    c.trade.shares = 11;
    c.trade.cost = 9.9;
    c.trade.entry_time = 1772388000.0;
    c.platform = "kalshi";
    c.paper = true;
    c.reason = "TP";
    c.close_price = 0.97;
    c.pnl = 0.67;
    c.pnl_pct = 0.0676767;
    // 245.5 seconds after entry, which the CSV shows as 18:04:05.500000Z against the entry's
    // 18:00:00Z.
    c.closed_ts = 1772388245.5;
    return c;
  }

  std::vector<Row> closed_fills() const {
    return db_rows(logger.db_path(),
                   "SELECT signal_id, close_reason, close_price, pnl FROM fills "
                   "WHERE closed_ts IS NOT NULL ORDER BY id");
  }
  std::vector<std::string> csv() const { return csv_rows(read_file(logger.csv_path())); }

  TempDir dir;
  SignalLogger logger;
};

TEST_F(CloseJournalTest, BothRowsCarryTheCloseAndItsOwnMode) {
  const long long id = open_fill("KXNHLGAME-26MAR01BOSNYR-BOS");
  log_booked_close(logger, close_of("KXNHLGAME-26MAR01BOSNYR-BOS", id), "TP");
  EXPECT_EQ(closed_fills(), (std::vector<Row>{{std::to_string(id), "TP", "0.97", "0.67"}}));
  // The expected row quotes the question because it holds a comma, writes 10.57 as cost 9.9 plus
  // pnl 0.67, and rounds pnl_pct to six places.
  ASSERT_EQ(csv().size(), 1u);
  // The logger is live now; the row keeps the paper mode the close was booked in.
  EXPECT_EQ(csv()[0], std::to_string(id) +
                          ",paper,kalshi,KXNHLGAME-26MAR01BOSNYR-BOS,\"KXNHLGAME-26MAR01BOSNYR-BOS "
                          "Winner, tonight?\",YES,market_fav_hockey,2026-03-01T18:00:00Z,"
                          "2026-03-01T18:04:05.500000Z,0.9,0.97,11,9.9,10.57,0.67,0.067677,TP");
}

// A database that fails must not cost the close its CSV row.
TEST_F(CloseJournalTest, AFailedFillRowStillWritesTheCsvRow) {
  const long long id = open_fill("A");
  // Closing the logger makes the fill write fail while the CSV file stays writable.
  logger.close();
  LogCapture log;
  log_booked_close(logger, close_of("A", id), "PAPER-SETTLE");
  EXPECT_TRUE(log.has("[PAPER-SETTLE] log_close failed for A: the signal log is closed"))
      << log.dump();
  ASSERT_EQ(csv().size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the row's prefix.
  EXPECT_EQ(csv()[0].rfind(std::to_string(id) + ",paper,kalshi,A,", 0), 0u) << csv()[0];
}

TEST_F(CloseJournalTest, ReplayWritesOnlyWhatTheLogsLack) {
  const long long a = open_fill("A");
  const long long b = open_fill("B");
  const long long c = open_fill("C");
  const BookedClose none_written = close_of("A", a);
  const BookedClose fill_written = close_of("B", b);
  const BookedClose both_written = close_of("C", c);
  // B gets only its fill row ahead of time, C both rows and A neither, so each state a restart can
  // meet is covered.
  logger.log_close(b, fill_written.closed_ts, "TP", 0.97, 0.67, 0.0676767);
  log_booked_close(logger, both_written, "TP");
  BookedClose unlinked = close_of("D", 0);  // restored from a file without signal ids
  unlinked.reason = "SETTLE_WIN";

  const struct {
    const BookedClose& close;
    bool fill_row;
    bool csv_row;
  } cases[] = {
      {none_written, true, true},
      {fill_written, false, true},
      {both_written, false, false},
      {unlinked, false, true},
  };
  for (const auto& k : cases) {
    // Each flag says whether this replay wrote that row; D has signal id 0, so it gets a CSV row
    // but no fill row.
    const CloseReplay done = replay_booked_close(logger, k.close);
    EXPECT_EQ(done.fill_row, k.fill_row) << k.close.trade.market_id;
    EXPECT_EQ(done.csv_row, k.csv_row) << k.close.trade.market_id;
  }
  // Once more: everything is there, nothing is written twice.
  for (const auto& k : cases) {
    const CloseReplay done = replay_booked_close(logger, k.close);
    EXPECT_FALSE(done.fill_row || done.csv_row) << k.close.trade.market_id;
  }
  EXPECT_EQ(closed_fills().size(), 3u);
  const auto rows = csv();
  // C's row was written before any replay, then A, B and D in replay order.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rfind(std::to_string(c) + ",paper,kalshi,C,", 0), 0u);  // the first written
  EXPECT_EQ(rows[3].rfind("0,paper,kalshi,D,", 0), 0u);
  EXPECT_NE(rows[3].find(",SETTLE_WIN"), std::string::npos);
}

TEST_F(CloseJournalTest, AReplayWhoseDatabaseFailsStillWritesTheCsvRow) {
  const long long id = open_fill("A");
  logger.close();
  LogCapture log;
  const CloseReplay done = replay_booked_close(logger, close_of("A", id));
  EXPECT_FALSE(done.fill_row);
  EXPECT_TRUE(done.csv_row);
  EXPECT_TRUE(log.has(
      "[RESTORE] could not write the fill row of the TP close of A: the signal log is closed"))
      << log.dump();
  EXPECT_EQ(csv().size(), 1u);
}

TEST_F(CloseJournalTest, CsvLinesAreMatchedWholeNotAsParts) {
  const TradeCsv& file = logger.trade_csv();
  file.append("12,paper,kalshi,A,q,YES,s,t,u,0.9,0.97,11,9.9,10.57,0.67,0.1,TP\r\n");
  EXPECT_TRUE(
      file.contains_line("12,paper,kalshi,A,q,YES,s,t,u,0.9,0.97,11,9.9,10.57,0.67,0.1,TP\r\n"));
  // A line that is the tail of a stored line, here without its leading 1, must not count as
  // present.
  EXPECT_FALSE(
      file.contains_line("2,paper,kalshi,A,q,YES,s,t,u,0.9,0.97,11,9.9,10.57,0.67,0.1,TP\r\n"));
  // Nor may a line whose last field is cut short.
  EXPECT_FALSE(
      file.contains_line("12,paper,kalshi,A,q,YES,s,t,u,0.9,0.97,11,9.9,10.57,0.67,0.1,T\r\n"));
  // A file that does not exist holds no line.
  TradeCsv missing(dir / "none.csv");
  EXPECT_FALSE(missing.contains_line("x\r\n"));
}

}  // namespace
}  // namespace quorvane
