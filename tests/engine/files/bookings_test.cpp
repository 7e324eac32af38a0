// The records of the booking journal: each kind reads back as written and is
// written as the journal has always held it, a replay lays them over a ledger
// (positions told apart by market, side and entry time, each change taken once
// however often it is laid), and a bad record is refused naming what is wrong.
#include "engine/files/bookings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/booking_journal.h"
#include "tests/support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ReadJson = nlohmann::json;

Position position(const std::string& market, double entry_time, double shares = 10) {
  Position p;
  p.market_id = market;
  p.question = "Will " + market + " win?";
  p.token_id = market + "|YES";
  p.side = "YES";
  p.entry_price = 0.9;
  p.shares = shares;
  p.cost = shares * 0.9;
  p.entry_time = entry_time;
  p.order_id = "paper-1";
  p.source = "market_fav_hockey";
  p.signal_id = 7;
  return p;
}

BotState ledger(double balance, int trades) {
  BotState s;
  s.balance = balance;
  s.bank = 5;
  s.harvests = 1;
  s.total_trades = trades;
  s.wins = trades;
  s.realized_pnl = 0.5 * trades;
  return s;
}

BookedClose close_of(const Position& p) {
  BookedClose c;
  c.trade = p;
  c.platform = "kalshi";
  c.reason = "TP";
  c.close_price = 0.97;
  c.pnl = 0.7;
  c.pnl_pct = 0.0777;
  c.closed_ts = 1000;
  return c;
}

// The record as the journal holds it, read back.
ReadJson round_trip(const Booking& b) {
  return ReadJson::parse(BookingJournal::line_of(booking_json(b)).value());
}

// One booking of each kind, and a close that ends no sell.
std::vector<Booking> every_kind() {
  SignalRow row;
  row.id = 7;
  row.ts_utc = 99.5;
  row.market_id = "KXA";
  row.question = "q, with \"quotes\"";
  row.side = "YES";
  row.entered = true;
  row.entered_size = 10;
  SellOrder sell;
  sell.client_order_id = "0b7e-uuid";
  sell.position = position("KXA", 50);
  sell.position.partial_sold_shares = 2;
  sell.position.partial_realized_pnl = 0.14;
  sell.price = 0.98;
  sell.contracts = 8;
  sell.sent_ts = 60;
  sell.reason = "TP";
  sell.warning_tag = "TP";
  sell.platform = "kalshi";
  Position bad_text = position("KXB", 70);
  bad_text.question = "Ünïcödé — \xff cut \xe2\x82";
  return {
      buy_booking(ledger(90, 0), position("KXA", 50), row),
      close_booking(ledger(99, 1), close_of(position("KXA", 50)), "0b7e-uuid"),
      partial_booking(ledger(95, 0), position("KXA", 50, 6), ""),
      sell_booking(sell),
      sell_ended_booking("0b7e-uuid"),
      close_booking(ledger(98.5, 2), close_of(bad_text), ""),
  };
}

TEST(Bookings, EachKindReadsBackAsWritten) {
  const std::vector<Booking> bookings = every_kind();
  for (const Booking& b : bookings) {
    const ReadJson written = round_trip(b);
    SCOPED_TRACE(written.dump());
    EXPECT_EQ(round_trip(booking_from_json(written)), written);
  }
  EXPECT_EQ(round_trip(bookings[1])["sell"], "0b7e-uuid");
  EXPECT_FALSE(round_trip(bookings[2]).contains("sell"));
  EXPECT_EQ(booking_from_json(round_trip(bookings[3])).sell.position.partial_sold_shares, 2);
  EXPECT_FALSE(round_trip(bookings[5]).contains("sell"));
}

// Byte for byte the lines the journal has held since its records were first
// written (the fixture).
TEST(Bookings, EachKindIsTheJournalLineItHasAlwaysBeen) {
  std::string lines;
  for (const Booking& b : every_kind()) lines += BookingJournal::line_of(booking_json(b)).value();
  EXPECT_EQ(lines,
            testing::read_file(fs::path(QUORVANE_FIXTURES_DIR) / "journal" / "every_kind.jsonl"));
}

// The line written directly is the one the record's document dumps to, and a
// record holding a number that is not finite has none.
TEST(Bookings, EachKindsLineIsItsDocumentsLine) {
  for (const Booking& b : every_kind()) {
    const std::optional<std::string> line = booking_line(b);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, BookingJournal::line_of(booking_json(b)).value());
  }
  Booking bad = buy_booking(ledger(90, 0), position("KXA", 50), {});
  bad.position.cost = std::nan("");
  EXPECT_FALSE(booking_line(bad).has_value());
  bad = close_booking(ledger(std::numeric_limits<double>::infinity(), 1),
                      close_of(position("KXA", 50)), "");
  EXPECT_FALSE(booking_line(bad).has_value());
}

TEST(Bookings, AReplayLaysEachChangeOverTheLedgerOnce) {
  const Position a = position("KXA", 50);
  const Position b = position("KXB", 60);
  const std::vector<Booking> bookings = {
      buy_booking(ledger(91, 0), a, {}),
      buy_booking(ledger(82, 0), b, {}),
      partial_booking(ledger(86, 0), position("KXA", 50, 6), "s-1"),
      sell_booking(SellOrder{}),
      close_booking(ledger(92, 1), close_of(position("KXB", 60)), ""),
  };
  BotState state = ledger(100, 0);
  state.positions = {position("KXOLD", 10)};
  for (int pass = 0; pass < 2; ++pass) {
    for (const Booking& booking : bookings) apply_booking(booking, state);
  }
  EXPECT_EQ(state.balance, 92);
  EXPECT_EQ(state.total_trades, 1);
  EXPECT_EQ(state.bank, 5);
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].market_id, "KXOLD");
  EXPECT_EQ(state.positions[1].market_id, "KXA");
  EXPECT_EQ(state.positions[1].shares, 6);

  // Another position of the same market (bought again later) is another one.
  Position again = position("KXA", 70);
  apply_booking(close_booking(ledger(99, 2), close_of(again), ""), state);
  EXPECT_EQ(state.positions.size(), 2u);
}

TEST(Bookings, ABadRecordIsRefusedNamingWhatIsWrong) {
  ReadJson buy = round_trip(buy_booking(ledger(90, 0), position("KXA", 50), {}));
  struct Case {
    const char* what;
    ReadJson record;
    const char* error;
  };
  ReadJson no_kind = buy;
  no_kind.erase("kind");
  ReadJson unknown = buy;
  unknown["kind"] = "deposit";
  ReadJson text_balance = buy;
  text_balance["ledger"]["balance"] = "90";
  ReadJson no_market = buy;
  no_market["position"].erase("market_id");
  ReadJson fractional_trades = buy;
  fractional_trades["ledger"]["total_trades"] = 1.5;
  const Case cases[] = {
      {"not an object", ReadJson::array(), "not an object"},
      {"no kind", no_kind, "missing kind"},
      {"an unknown kind", unknown, "unknown kind deposit"},
      {"a balance as text", text_balance, "balance is not a number"},
      {"a position without its market", no_market, "missing market_id"},
      {"trades not whole", fractional_trades, "total_trades is not whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      booking_from_json(c.record);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvane
