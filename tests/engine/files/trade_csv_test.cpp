/*
 * Tests the trade CSV. Fields are quoted only when needed, times are written in UTC, reals are
 * rounded, and a whole closed-trade line is checked byte for byte. The header goes only into a new
 * or empty file, and forked processes append to one file at once. The forked children wait on a
 * pipe so that they start together. The result is then cut into CRLF rows, and each row is checked
 * to be whole and present once.
 */
#include "engine/files/trade_csv.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

namespace quorvane {
namespace {

// A field is quoted only when it holds a comma, a quote, LF or CR, and quotes inside it are
// doubled; empty and non-ASCII text stay bare.
TEST(TradeCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"Zürich — ½", "Zürich — ½"},
      {"'; DROP TABLE x; --", "'; DROP TABLE x; --"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

// Rounding to microseconds comes before the check for a fraction. So .0000002 loses its fraction,
// and .9999996 carries into the next second.
TEST(TradeCsv, TimesAreUtcWithMicrosecondsOnlyWhenNonZero) {
  const std::pair<double, std::string> cases[] = {
      {1772388245.0, "2026-03-01T18:04:05Z"},
      {1772388245.25, "2026-03-01T18:04:05.250000Z"},
      {1772388245.0000002, "2026-03-01T18:04:05Z"},  // rounds to no fraction
      {1772388245.9999996, "2026-03-01T18:04:06Z"},  // rounds up into the next second
      {0.0, "1970-01-01T00:00:00Z"},
  };
  for (const auto& [ts, text] : cases) EXPECT_EQ(csv_time(ts), text) << ts;
}

// The value is rounded to `places` and trailing zeros are dropped, but one digit stays after the
// point. For example, 0.85499999 at 4 places gives 0.8550, written as "0.855".
TEST(TradeCsv, RealsAreRoundedAndKeepADecimalPoint) {
  const std::tuple<double, int, std::string> cases[] = {
      {1.0, 4, "1.0"},
      {0.0, 4, "0.0"},
      {0.85499999, 4, "0.855"},
      {-0.25, 4, "-0.25"},
      {0.052631578, 6, "0.052632"},
      {1234.5, 4, "1234.5"},
  };
  for (const auto& [value, places, text] : cases) EXPECT_EQ(csv_real(value, places), text);
}

TEST(TradeCsv, LineBytesForAwkwardTexts) {
  Position p;
  p.signal_id = 42;
  p.market_id = "KXNBAGAME-26MAR01LALBOS-LAL";
  p.question = "Lakers, \"Big\" game\nnight — Ünïcode";
  p.side = "YES";
  p.source = "sports_simple";
  p.entry_time = 1772388245.25;
  p.entry_price = 0.855;
  p.shares = 10.0;
  p.cost = 8.55;
  const std::string line = trade_csv_line({.position = p,
                                           .paper = true,
                                           .platform = "kalshi",
                                           .reason = "TP",
                                           .close_price = 0.9,
                                           .pnl = 0.45,
                                           .pnl_pct = 0.45 / 8.55,
                                           .closed_ts = 1772389000.0});
  // The description is quoted because of its comma, quotes and newline. Shares show as "10", with
  // no point, while proceeds are 9.0 = 10 × 0.9. pnl_pct 0.45/8.55 = 0.0526315… is rounded to 6
  // places.
  EXPECT_EQ(line,
            "42,paper,kalshi,KXNBAGAME-26MAR01LALBOS-LAL,"
            "\"Lakers, \"\"Big\"\" game\nnight — Ünïcode\",YES,sports_simple,"
            "2026-03-01T18:04:05.250000Z,2026-03-01T18:16:40Z,0.855,0.9,10,8.55,9.0,0.45,"
            "0.052632,TP\r\n");

  p.shares = 2.5;
  p.question = "plain";
  // A live close at price 0 gives proceeds 2.5 × 0.0 = "0.0", and pnl_pct -1 is written "-1.0".
  const std::string live = trade_csv_line({.position = p,
                                           .paper = false,
                                           .platform = "kalshi",
                                           .reason = "MANUAL_API",
                                           .close_price = 0.0,
                                           .pnl = -8.55,
                                           .pnl_pct = -1.0,
                                           .closed_ts = 1772389000.5});
  EXPECT_EQ(live,
            "42,live,kalshi,KXNBAGAME-26MAR01LALBOS-LAL,plain,YES,sports_simple,"
            "2026-03-01T18:04:05.250000Z,2026-03-01T18:16:40.500000Z,0.855,0.0,2.5,8.55,0.0,"
            "-8.55,-1.0,MANUAL_API\r\n");
}

TEST(TradeCsv, HeaderOnlyForANewOrEmptyFileAndDeletedFileComesBackWithout) {
  TempDir dir;
  const TradeCsv csv(dir / kTradeCsvName);
  csv.ensure_header();
  // The second call finds the file not empty and adds nothing.
  csv.ensure_header();
  csv.append("row\r\n");
  EXPECT_EQ(read_file(csv.path()), trade_csv_header() + "row\r\n");
  EXPECT_EQ(trade_csv_header(),
            "signal_id,mode,platform,market_id,description,side,source,opened_utc,closed_utc,"
            "entry_price,close_price,shares,cost_basis,proceeds,pnl,pnl_pct,close_reason\r\n");

  // After the file is deleted, append makes it again with no header, because only ensure_header
  // writes one.
  fs::remove(csv.path());
  csv.append("next\r\n");
  EXPECT_EQ(read_file(csv.path()), "next\r\n");

  // The parent directory does not exist, so the header cannot be written and a runtime_error is
  // thrown.
  const TradeCsv unwritable(dir / "missing-dir" / kTradeCsvName);
  EXPECT_THROW(unwritable.ensure_header(), std::runtime_error);
}

// Several engine processes start together on one new file and append rows at
// once: one header, every row whole.
TEST(TradeCsv, ProcessesStartingTogetherWriteOneHeaderAndWholeRows) {
  TempDir dir;
  const fs::path path = dir / kTradeCsvName;
  constexpr int kProcesses = 4;
  constexpr int kRows = 100;
  // A start gate. Children block reading it until every write end is closed.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kProcesses; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // returns when the parent closes the pipe
      const TradeCsv csv(path);
      csv.ensure_header();
      // A 300-byte filler in each child's own letter, so a row mixed from two writers fails the
      // filler check.
      const std::string filler(300, static_cast<char>('a' + c));
      for (int r = 0; r < kRows; ++r) {
        csv.append(std::to_string(c) + "-" + std::to_string(r) + "," + filler + "\r\n");
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string text = read_file(path);
  // The header must sit at offset 0. A second header later would fail the row checks below.
  ASSERT_EQ(text.rfind(trade_csv_header(), 0), 0u);
  std::set<std::string> rows;
  std::size_t at = trade_csv_header().size();
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string row = text.substr(at, end - at);
    const std::size_t comma = row.find(',');
    ASSERT_NE(comma, std::string::npos) << row;
    // With at most 4 children, the first character is one digit, and it maps back to that child's
    // letter.
    const char mark = static_cast<char>('a' + (row[0] - '0'));
    EXPECT_EQ(row.substr(comma + 1), std::string(300, mark)) << row.substr(0, comma);
    rows.insert(row.substr(0, comma));
    at = end + 2;
  }
  // Keys are "child-row". 400 distinct keys means no row was lost, and with the filler checks,
  // none was torn.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kProcesses * kRows));
}

}  // namespace
}  // namespace quorvane
