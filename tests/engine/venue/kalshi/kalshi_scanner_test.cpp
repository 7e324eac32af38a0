/*
 * Tests the Kalshi scan from its smallest pieces up: the series and row sports tests, the fast
 * page reader with its price, close-time and number rules, conversion of one row to a Market, the
 * selection's filters and volume order, and the category filter. It then runs the whole scanner
 * against a fake exchange. Free helpers build rows shaped like the exchange's and run single rows
 * through ReadPage and convert. The KalshiScannerTest fixture gives each scanner a key-less
 * client, a sleeper that returns at once and two clocks the tests set by hand. A replaced global
 * operator new counts large allocations on the test thread while a flag is up, and the
 * buffer-reuse tests read that count.
 */
#include "engine/venue/kalshi/kalshi_scanner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_close_time.h"
#include "engine/venue/kalshi/kalshi_market_rows.h"
#include "engine/venue/kalshi/kalshi_scan_rows.h"
#include "engine/venue/kalshi/kalshi_vocabulary.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/engine_process.h"
#include "tests/support/log_capture.h"

// Large allocations (a page text's size) made through operator new on a
// thread while it counts them: the scanner's own buffers, not the fake
// exchange's (other threads) nor libcurl's (malloc). Every single-object form
// is replaced, so each allocation is freed by its own kind of release.
namespace {
// The bar is 32 KiB, so a request of exactly 32768 bytes counts. Small strings, nodes and gtest's
// own bookkeeping stay below it.
constexpr std::size_t kLargeAllocation = 32 * 1024;
// Both are thread_local, so allocations made on the fake exchange's server threads never touch the
// count, even while the test thread is counting.
thread_local bool t_counting_large = false;
thread_local int t_large_allocations = 0;

// A zero-byte request still gets a one-byte block, so operator new(0) returns a distinct non-null
// pointer. The result is null only when malloc itself fails.
void* counted_allocation(std::size_t size) noexcept {
  if (t_counting_large && size >= kLargeAllocation) ++t_large_allocations;
  return std::malloc(size ? size : 1);
}
}  // namespace

// The throwing form turns a null from malloc into std::bad_alloc, as operator new must. The
// nothrow form below hands the null back instead.
void* operator new(std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
// GCC takes these for a mismatch with its own operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// Every block comes from malloc in counted_allocation, so the sized and nothrow deletes ignore
// their extra argument and free it the same way.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quorvane {
namespace {

using nlohmann::json;
using testing::FakeExchange;
using testing::LogCapture;
using testing::read_fixture;

std::string dollars(double p) { return fmt::format("{:.4f}", p); }

constexpr double kMarch1 = 1772323200.0;  // 2026-03-01T00:00:00Z: before every close time here

// A market row as the exchange sends it now: prices as dollar texts.
json market_row(const std::string& ticker, double yes_bid, double yes_ask, double volume = 5000,
                double open_interest = 1000) {
  // The NO leg is the mirror of the YES leg: no_bid = 1 - yes_ask and no_ask = 1 - yes_bid, so
  // 0.45 / 0.47 gives NO 0.53 / 0.55. The event ticker is the ticker up to its last '-'.
  return {{"ticker", ticker},
          {"event_ticker", ticker.substr(0, ticker.rfind('-'))},
          {"title", ticker + " winner?"},
          {"status", "active"},
          {"close_time", "2026-03-15T03:00:00Z"},
          {"yes_bid_dollars", dollars(yes_bid)},
          {"yes_ask_dollars", dollars(yes_ask)},
          {"no_bid_dollars", dollars(1 - yes_ask)},
          {"no_ask_dollars", dollars(1 - yes_bid)},
          {"last_price_dollars", dollars(yes_bid)},
          {"volume_24h_fp", fmt::format("{:.2f}", volume)},
          {"open_interest_fp", fmt::format("{:.2f}", open_interest)}};
}

// Rows read by the fast reader from one page holding `markets`.
struct ReadPage {
  std::string text;
  KalshiMarketPageReader reader;
  std::vector<KalshiMarketRow> rows;
  std::string cursor;
  // The page is dumped as {"markets": ..., "cursor": next} and read at once. With the default next
  // the stored cursor is the empty text.
  explicit ReadPage(const json& markets, const std::string& next = "") {
    text = json{{"markets", markets}, {"cursor", next}}.dump();
    cursor = reader.read(text, rows);
  }
};

// Wraps one row in a page, reads it and converts the first row read. at(0) throws if the reader
// kept no row. The failure reason is copied out only when a pointer is given, and the spread limit
// defaults to 0.15.
std::optional<Market> convert(const json& row, KalshiRowFailure* failure = nullptr,
                              double max_spread = 0.15) {
  ReadPage page(json::array({row}));
  KalshiRowFailure why;
  auto market = convert_kalshi_row(page.rows.at(0), max_spread, why);
  if (failure) *failure = why;
  return market;
}

// ---- vocabulary -----------------------------------------------------------------

TEST(KalshiSeriesDiscovery, KeepsSingleGameSportsSeriesOnly) {
  struct Case {
    const char* ticker;
    const char* category;
    bool kept;
  } cases[] = {
      {"KXNBAGAME", "Sports", true},
      {"KXNBAGAME", "", true},             // hint alone makes it sports
      {"kxnhlgame", "", true},             // tested upper-cased
      {"KXNBAGAMEWINS", "Sports", false},  // season wins
      {"KXNBAWINS", "Sports", false},
      {"KXMLBGAMETO", "Sports", false},
      {"KXNFLMVP", "Sports", false},
      {"KXNBAFINALSGAME", "Sports", false},
      {"KXDARTSMATCH", "Sports", true},   // category says sports, ticker names a match
      {"KXDARTSEVENT", "Sports", false},  // sports, but no single-game pattern
      {"KXSERIE-AGAME", "", true},        // SERIEA after "-" is removed
      {"KX_UFC_FIGHT", "", true},
      {"KXCHESSDUEL", "Entertainment", false},  // neither sports category nor hint
      {"KX-N_B-AGAME", "", true},               // "-" and "_" go before the hint test
      {"KXNBAGAM-E", "", true},                 // ... and before the game test
      {"KXNBAGAME", "e-Sports", true},          // the category test is letter case aside
      {"KXCHESSDUEL", "SPO-RTS", false},        // ... but keeps its "-"
      {"KXHIGHNY", "Climate and Weather", false},
      {"", "Sports", false},
  };
  // The ticker goes into the failure message, since several cases share a category.
  for (const Case& c : cases)
    EXPECT_EQ(kalshi_series_is_single_game(c.ticker, c.category), c.kept) << c.ticker;
}

// Each case is passed with an empty series ticker, category and YES subtitle, and with the market
// ticker made from the event ticker plus "-X". The title and subtitle therefore carry the phrase
// cases on their own.
TEST(KalshiSeriesDiscovery, RowSportsTestReadsTickersTextsAndLoosePhrases) {
  struct Case {
    const char* event;
    const char* title;
    const char* subtitle;
    bool sports;
  } cases[] = {
      {"KXNHLGAME-26MAR01BOSNYR", "Boston at New York", "", true},
      {"KXHIGHNY-26MAR01", "Highest temperature in NYC", "", false},
      {"KXFOO-26MAR01", "Premier League: Arsenal vs Chelsea", "", true},  // loose phrase
      {"KXFOO-26MAR01", "Who wins the premier league title?", "", true},  // any letter case
      {"KXFOO-26MAR01", "Serie-A opener", "", true},                      // SERIEA once "-" goes
      {"KXFOO-26MAR01", "Mars landing", "Grand Prix", true},
      {"KXFOO-26MAR01", "Grand", "Prix", true},         // fields are joined with blanks
      {"KXFOO-26MAR01", "Tenn", "is", false},           // a hint never spans two fields
      {"KXFOO-26MAR01", "n_h-l playoffs", "", true},    // "-" and "_" go for the hints
      {"KXFOO-26MAR01", "Grand-Prix", "", false},       // ... not for the phrases
      {"KXFOO-26MAR01", "Stanley", "cup final", true},  // a phrase across two fields
      {"KXFOO-26MAR01", "CHAMPIONS LEAGU", "", false},  // a phrase only whole
  };
  // Argument order is series, event, ticker, category, title, subtitle, YES subtitle, the same
  // order the batch test below uses.
  for (const Case& c : cases)
    EXPECT_EQ(
        kalshi_row_is_sports("", c.event, std::string(c.event) + "-X", "", c.title, c.subtitle, ""),
        c.sports)
        << c.event << " / " << c.title;
}

// The scan's sports test of many rows at once gives each row the answer of the
// row test: rows of every kind (patterns early, late, across the texts, split
// by joiners, in any letter case, none), in batches of every size, reused.
TEST(KalshiSeriesDiscovery, ScanWideSportsTestAnswersAsTheRowTest) {
  // The first four fixed rows are checked again at the end against the last, single-batch run: 0
  // and 2 sports, 1 and 3 not.
  std::vector<KalshiSportsTest::Row> rows = {
      {"", "KXNHLGAME-26MAR01BOSNYR", "KXNHLGAME-26MAR01BOSNYR-BOS", "", "Boston at New York", "",
       ""},
      {"", "KXHIGHNY-26MAR01", "KXHIGHNY-26MAR01-T60", "", "Highest temperature in NYC", "", ""},
      {"", "KXABCDEFGHNBA-1", "T", "", "", "", ""},     // a hint over the twelfth byte
      {"", "KXABCDEFGHIJKLMNOP", "T", "", "", "", ""},  // none, past the first bytes
      {"KXFOO", "KXFOO-1", "KXFOO-1-X", "", "Stanley", "cup final", ""},
      {"", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "ipl"},
      {"KXCHAMPIONSLEAGU", "E", "", "", "", "", ""},  // a hint never spans two texts
      {"SERIE", "A", "", "", "", "", ""},             // ... a phrase does
  };
  // The random rows are made of pieces: mostly near misses, joiners, blanks
  // and other text, now and then a pattern (whole, split by joiners, in
  // another letter case).
  const std::vector<std::string> patterns = {
      "NBA",     "nhl",  "N-B-A",     "n_h_l", "CHAMPIONSLEAGUE", "Champions League",
      "SERIE A", "F1GP", "FORMULA 1", "ipl",   "World Cup",       "MARCHMADNESS"};
  // Pieces that come close to a pattern without being one (LA, LIGA, NB, PREM plus IER, MARCH plus
  // MADNES), joiners, blanks and multi-byte text. The random rows therefore probe the edges of the
  // tests, not only clear hits.
  const std::vector<std::string> others = {
      "LA",   "LIGA", "WORLD",   "CUP",    "KX",           "GAME",   "-",        "_",
      " ",    "  ",   "26MAR01", "HIGHNY", "Temp",         "Boston", "NB",       "A",
      "PREM", "IER",  " LEAGUE", "x",      "CRICK",        "ET",     "MARCH",    "MADNES",
      "S",    "Z9",   "IP",      "\u00e9", "\xe2\x80\x94", "SERIE",  "CHAMPION", "EURO"};
  // A fixed seed makes the 6000 random rows the same on every run, so a failing row can be
  // reproduced.
  std::mt19937 random(20260301);
  std::vector<std::string> texts;  // the random rows' texts, kept for their views
  // Reserved to the exact count so emplace_back never reallocates. A reallocation would move the
  // short strings' inline buffers and leave the views in earlier rows dangling.
  texts.reserve(6000 * 7);
  for (int i = 0; i < 6000; ++i) {
    std::string_view part[7];
    for (std::string_view& text : part) {
      std::string t;
      // Zero to four pieces a text, so about one text in five is empty.
      const int count = static_cast<int>(random() % 5);
      for (int k = 0; k < count; ++k)
        t += random() % 24 == 0 ? patterns[random() % patterns.size()]
                                : others[random() % others.size()];
      text = texts.emplace_back(std::move(t));
    }
    rows.push_back({part[0], part[1], part[2], part[3], part[4], part[5], part[6]});
  }
  int sports = 0;
  KalshiSportsTest test;
  // The same KalshiSportsTest object serves every batch size. clear() between batches must leave
  // nothing of the last batch behind, or a later row would inherit an earlier answer.
  for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                  std::size_t{64}, rows.size()}) {
    for (std::size_t first = 0; first < rows.size(); first += batch) {
      const std::size_t last = std::min(rows.size(), first + batch);
      // Without clear() the rows of the previous batch would still be in the test, and sports(i -
      // first) would index the wrong row.
      test.clear();
      for (std::size_t i = first; i < last; ++i) test.add(rows[i]);
      test.run();
      for (std::size_t i = first; i < last; ++i) {
        const KalshiSportsTest::Row& r = rows[i];
        const bool expected =
            kalshi_row_is_sports(r.series_ticker, r.event_ticker, r.ticker, r.category, r.title,
                                 r.subtitle, r.yes_sub_title);
        // ASSERT stops at the first disagreement, so one broken rule does not flood the log with
        // thousands of failures.
        ASSERT_EQ(test.sports(i - first), expected)
            << "row " << i << " in batches of " << batch << ": " << r.series_ticker << " | "
            << r.event_ticker << " | " << r.ticker << " | " << r.category << " | " << r.title
            << " | " << r.subtitle << " | " << r.yes_sub_title;
        // Counted only in the pass where the whole list is one batch, so each row adds to sports
        // exactly once.
        if (batch == rows.size()) sports += expected;
      }
    }
  }
  // Both answers are well represented.
  EXPECT_GT(sports, 1000);
  // With about 6009 rows, each answer must hold for more than 1000 of them, so neither test could
  // pass by answering the same for nearly every row.
  EXPECT_LT(sports, static_cast<int>(rows.size()) - 1000);
  // After the loop the test still holds the last, whole-list batch, so these indexes are the first
  // four fixed rows.
  EXPECT_TRUE(test.sports(0));
  EXPECT_FALSE(test.sports(1));
  EXPECT_TRUE(test.sports(2));
  EXPECT_FALSE(test.sports(3));
}

// ---- the fast reader and the price rule --------------------------------------------

TEST(KalshiMarketRows, ReadsTextsTokensAndCursor) {
  json row = market_row("KXNBAGAME-26MAR01BOSNYK-BOS", 0.45, 0.47);
  row["title"] = "Boston \"Celtics\" \u2014 win?";  // escapes and non-ASCII text
  row["extra"] = {{"nested", {1, 2, 3}}};
  // The bare number 42 is passed over, while the empty object still becomes a row with empty
  // fields, so two rows come back.
  ReadPage page(json::array({row, 42, json::object()}), "CURSOR-2");
  ASSERT_EQ(page.rows.size(), 2u);  // a row that is not an object is passed over
  EXPECT_EQ(page.cursor, "CURSOR-2");
  const KalshiMarketRow& r = page.rows[0];
  EXPECT_EQ(r.ticker, "KXNBAGAME-26MAR01BOSNYK-BOS");
  EXPECT_EQ(r.event_ticker, "KXNBAGAME-26MAR01BOSNYK");
  EXPECT_EQ(r.title, "Boston \"Celtics\" \u2014 win?");
  EXPECT_EQ(r.status, "active");
  // token_number reads the raw token text kept for the dollar field, so "0.4700" comes back as
  // 0.47.
  EXPECT_EQ(token_number(r.yes_ask.dollars), 0.47);
  EXPECT_EQ(token_number(r.volume_24h_fp), 5000.0);
  EXPECT_TRUE(page.rows[1].ticker.empty());
}

// A page cut off mid-row throws KalshiParseError and leaves rows as it was, so a caller never
// works with half a page. An empty text is not an error: it gives no rows and an empty cursor.
TEST(KalshiMarketRows, NonJsonPageThrowsAndAppendsNothing) {
  std::vector<KalshiMarketRow> rows;
  KalshiMarketPageReader reader;
  std::string text = R"({"markets": [{"ticker": "A"}, {"ticker": )";
  EXPECT_THROW(reader.read(text, rows), KalshiParseError);
  EXPECT_TRUE(rows.empty());
  std::string empty;
  EXPECT_EQ(reader.read(empty, rows), "");
  EXPECT_TRUE(rows.empty());
}

// No case yields a price at or below 0 or at or above 1. A dollar text of zero or one that cannot
// be read gives way to the cents field, and cents are read as hundredths, so 45 becomes 0.45.
TEST(KalshiMarketRows, PriceFieldTakesDollarsFirstThenCents) {
  struct Case {
    json dollars;  // null: field absent
    json cents;
    std::optional<double> price;
  } cases[] = {
      {"0.4500", nullptr, 0.45},
      {0.45, nullptr, 0.45},
      {"0.0000", 45, 0.45},  // a zero dollar text falls through to cents
      {nullptr, 45, 0.45},
      {nullptr, "45", 0.45},
      {"n/a", 45, 0.45},  // unreadable text passes over
      {"1.0000", 100, std::nullopt},
      {"0", 0, std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"-0.2", 120, std::nullopt},
  };
  for (const Case& c : cases) {
    json row = {{"ticker", "T"}};
    // A null in the table stands for a field left out of the row, not a JSON null sent by the
    // exchange.
    if (!c.dollars.is_null()) row["yes_ask_dollars"] = c.dollars;
    if (!c.cents.is_null()) row["yes_ask"] = c.cents;
    ReadPage page(json::array({row}));
    EXPECT_EQ(kalshi_price(page.rows.at(0).yes_ask), c.price) << row.dump();
  }
}

// The close-time reader must agree with parse_iso_time on every text: the same verdict on whether
// it reads, and the same seconds when it does. The list covers fractions, offsets, a leap second,
// impossible dates and non-times.
TEST(KalshiCloseTime, ReadsAsTheEngineReadsTimes) {
  const char* texts[] = {"2026-03-15T03:00:00Z",
                         "2026-03-15T03:00:00.250Z",
                         "2026-03-15T03:00:00+02:00",
                         "2026-03-15T03:00:00-05:30",
                         "2026-03-15T03:00:59.999+14:00",
                         "2026-03-15T03:00:00.123456789Z",
                         "2026-03-15T03:00:00.1234567891Z",
                         "2026-03-15T03:00:00.5",
                         "2026-03-15T03:00:00.Z",
                         "2026-03-15T03:00:00+0100",
                         "2026-03-15T03:00:00",
                         "2026-02-30T00:00:00Z",
                         "2024-02-29T23:59:60Z",
                         "1999-12-31T23:59:59Z",
                         "2026-13-01T00:00:00Z",
                         "2026-03-15T24:00:00Z",
                         "2026-03-15T03:00:0xZ",
                         "2026-03-15 03:00:00Z",
                         "tonight",
                         ""};
  for (const char* text : texts) {
    // Starts at 0 and is compared only when the text reads, so its value for an unreadable text
    // never matters.
    double expected = 0.0;
    const bool readable = parse_iso_time(text, expected);
    const auto seconds = kalshi_time_seconds(text);
    ASSERT_EQ(seconds.has_value(), readable) << text;
    if (readable) {
      EXPECT_EQ(*seconds, expected) << text;
    }
  }
  // Pins the constant used as "now" throughout, so every close time in the fixtures is judged
  // against that same instant.
  EXPECT_EQ(kalshi_time_seconds("2026-03-01T00:00:00Z"), kMarch1);
}

// Surrounding blanks, a sign and exponents are accepted, while hex and a second decimal point are
// refused.
TEST(KalshiMarketRows, NumberTexts) {
  EXPECT_EQ(parse_number_text("0.4500"), 0.45);
  EXPECT_EQ(parse_number_text(" 12 "), 12.0);
  EXPECT_EQ(parse_number_text("-3.00"), -3.0);
  EXPECT_EQ(parse_number_text("1e3"), 1000.0);
  EXPECT_EQ(parse_number_text("0.1"), 0.1);
  EXPECT_EQ(parse_number_text("12345678.1234567"), 12345678.1234567);
  EXPECT_FALSE(parse_number_text(""));
  EXPECT_FALSE(parse_number_text("abc"));
  EXPECT_FALSE(parse_number_text("0x10"));
  EXPECT_FALSE(parse_number_text("1.2.3"));
  // Non-finite values are no number at all.
  for (const char* text : {"NaN", "nan", "-NaN", "inf", "-inf", "Infinity", "1e400", "-1e999"}) {
    EXPECT_FALSE(parse_number_text(text)) << text;
    // The quoted form of each text is refused too, so a non-finite count or price can never enter
    // through a dollar or count field.
    EXPECT_FALSE(token_number(std::string("\"") + text + "\"")) << text;
  }
  EXPECT_FALSE(token_number("1e400"));
  EXPECT_FALSE(token_number("null"));
  EXPECT_FALSE(token_number("true"));
  // token_number accepts a quoted text or a bare number, each with trailing white space, but null
  // and true are no number.
  EXPECT_EQ(token_number("\"0.5600\"  "), 0.56);
  EXPECT_EQ(token_number("45\n"), 45.0);
}

// The exchange's count texts ("12345.00") read as the general number reader
// reads the same text, whatever their digits; other texts as before.
TEST(KalshiMarketRows, CountTextsReadAsAnyDecimal) {
  // whole steps by one up to 2000, then by three times plus seven (2000, 6007, 18028, ...) until
  // it passes 300 million. This covers every small count and a spread of large ones without
  // looping 300 million times.
  for (long whole = 0; whole < 300'000'000; whole = whole < 2000 ? whole + 1 : whole * 3 + 7) {
    for (const int hundredths : {0, 1, 5, 10, 25, 50, 99}) {
      const std::string text = fmt::format("{}.{:02d}", whole, hundredths);
      EXPECT_EQ(token_number("\"" + text + "\""), parse_number_text(text)) << text;
      // The padded form keeps leading zeros, for example whole 123 with 5 hundredths gives
      // "0000123.05", and it must read the same as the general reader reads it.
      const std::string padded = fmt::format("{:07d}.{:02d}", whole % 100000, hundredths);
      EXPECT_EQ(token_number("\"" + padded + "\""), parse_number_text(padded)) << padded;
    }
  }
  EXPECT_EQ(token_number("\"759.00\""), 759.0);
  EXPECT_EQ(token_number("\"1234.56\""), 1234.56);
  EXPECT_EQ(token_number("\"-123.00\""), -123.0);
  EXPECT_EQ(token_number("\" 12.00\""), 12.0);
  EXPECT_EQ(token_number("\"123.00 \""), 123.0);
  EXPECT_EQ(token_number("\"12345678.00\""), 12345678.0);
  // An exponent before the decimal part makes the text unreadable as a count rather than 1000, and
  // the loop below refuses letters, slashes and colons inside the digits.
  EXPECT_EQ(token_number("\"1e3.00\""), std::nullopt);
  for (const char* text :
       {"\"12a45.00\"", "\"1234.0x\"", "\"1.2.00\"", "\"12/45.00\"", "\"12:45.00\""})
    EXPECT_FALSE(token_number(text)) << text;
}

// ---- conversion ----------------------------------------------------------------------

TEST(KalshiConversion, BuildsTheMarketRecord) {
  // yes_price is the YES ask, 0.56, and no_price is 1 - YES bid, 0.46. no_bid is 1 - YES ask,
  // 0.44. liquidity is taken from open interest (567), and category from series_ticker.
  json row = market_row("KXNHLGAME-26MAR01BOSNYR-BOS", 0.54, 0.56, 1234, 567);
  row["series_ticker"] = "KXNHLGAME";
  const auto m = convert(row);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->condition_id, "KXNHLGAME-26MAR01BOSNYR-BOS");
  EXPECT_EQ(m->token_id_yes, "KXNHLGAME-26MAR01BOSNYR-BOS|YES");
  EXPECT_EQ(m->token_id_no, "KXNHLGAME-26MAR01BOSNYR-BOS|NO");
  EXPECT_DOUBLE_EQ(m->yes_price, 0.56);
  EXPECT_DOUBLE_EQ(m->no_price, 0.46);
  EXPECT_DOUBLE_EQ(m->yes_bid, 0.54);
  EXPECT_DOUBLE_EQ(m->no_bid, 0.44);
  EXPECT_EQ(m->volume_24h, 1234);
  EXPECT_EQ(m->liquidity, 567);
  EXPECT_EQ(m->end_date, "2026-03-15T03:00:00Z");
  EXPECT_EQ(m->category, "KXNHLGAME");
  EXPECT_EQ(m->event_slug, "KXNHLGAME-26MAR01BOSNYR");
  EXPECT_TRUE(m->active);
}

// Worked case with old cents fields: yes_ask 45 and no_ask 57 give prices 0.45 and 0.57, yes_bid =
// 1 - 0.57 = 0.43 and no_bid = 1 - 0.45 = 0.55.
TEST(KalshiConversion, PriceChoicesAndComplements) {
  struct Case {
    json fields;
    std::optional<double> yes, no, yes_bid, no_bid;
  } cases[] = {
      // Only YES prices: NO is the complement of the YES price; no_bid = 1 - yes ask.
      {{{"yes_ask_dollars", "0.6000"}, {"yes_bid_dollars", "0.5800"}}, 0.6, 0.4, 0.58, 0.4},
      // Only NO prices: YES is the complement; yes_bid = 1 - no ask.
      {{{"no_ask_dollars", "0.3000"}}, 0.7, 0.3, 0.7, 0.0},
      // No asks: the mids.
      {{{"yes_bid_dollars", "0.5000"}, {"no_bid_dollars", "0.4000"}}, 0.5, 0.4, 0.5, 0.4},
      // YES falls back to the last price before its bid; NO never uses it.
      {{{"last_price_dollars", "0.5500"},
        {"yes_bid_dollars", "0.5000"},
        {"no_bid_dollars", "0.4000"}},
       0.55,
       0.4,
       0.5,
       0.4},
      // Old cents fields still read.
      {{{"yes_ask", 45}, {"no_ask", 57}}, 0.45, 0.57, 0.43, 0.55},
      // Nothing priced.
      {{{"last_price_dollars", "0.0000"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    json row = {{"ticker", "T-1"}, {"title", "t"}};
    // Only the case's fields are laid over a bare row, so every price not named is absent.
    row.update(c.fields);
    KalshiRowFailure why;
    const auto m = convert(row, &why);
    // A case with no expected YES price says the row must be refused, and refused as unpriced, not
    // for some other reason.
    if (!c.yes) {
      EXPECT_FALSE(m) << c.fields.dump();
      EXPECT_EQ(why, KalshiRowFailure::kNoPrice);
      continue;
    }
    ASSERT_TRUE(m) << c.fields.dump();
    EXPECT_DOUBLE_EQ(m->yes_price, *c.yes) << c.fields.dump();
    EXPECT_DOUBLE_EQ(m->no_price, *c.no) << c.fields.dump();
    EXPECT_DOUBLE_EQ(m->yes_bid, *c.yes_bid) << c.fields.dump();
    EXPECT_DOUBLE_EQ(m->no_bid, *c.no_bid) << c.fields.dump();
  }
}

TEST(KalshiConversion, WideSpreadOnEitherLeg) {
  // The spread is measured against the leg's mid, so the same 0.10 passes once the limit is raised
  // to 0.25.
  KalshiRowFailure why;
  // 0.10 over a mid of 0.55 is about 0.18: wider than 0.15.
  EXPECT_FALSE(convert(market_row("T-1", 0.50, 0.60), &why));
  EXPECT_EQ(why, KalshiRowFailure::kWideSpread);
  EXPECT_TRUE(convert(market_row("T-1", 0.50, 0.60), &why, 0.25));
  // The YES leg alone, 0.50 / 0.52, is well inside the limit, so the refusal below can only come
  // from the NO leg.
  json row = market_row("T-1", 0.50, 0.52);
  row["no_bid_dollars"] = "0.2000";  // NO leg 0.20 / 0.50: 0.4 / 0.35
  EXPECT_FALSE(convert(row, &why));
  EXPECT_EQ(why, KalshiRowFailure::kWideSpread);
}

// The title is trimmed, and a subtitle is appended after " — " only if the question does not
// already hold it, letter case aside. "MAR 1" is dropped once "Mar 1" is in. An empty title takes
// the YES subtitle, and with nothing at all the ticker stands in.
TEST(KalshiConversion, QuestionTakesSubtitlesNotYetSaid) {
  struct Case {
    const char* title;
    const char* subtitle;
    const char* yes_sub;
    const char* question;
  } cases[] = {
      {" Boston at New York ", "", "Boston", "Boston at New York"},
      {"Boston at New York", "", "Toronto", "Boston at New York — Toronto"},
      {"Will it rain?", "Mar 1", "MAR 1", "Will it rain? — Mar 1"},
      {"", "", "Boston", "Boston"},
      {"", "", "", "T-1"},
  };
  for (const Case& c : cases) {
    json row = market_row("T-1", 0.50, 0.52);
    row["title"] = c.title;
    row["subtitle"] = c.subtitle;
    row["yes_sub_title"] = c.yes_sub;
    EXPECT_EQ(convert(row)->question, c.question);
  }
}

TEST(KalshiConversion, VolumeOpenInterestAndDates) {
  // volume_24h cannot be read and is passed over, and volume_fp (77) wins over volume (12).
  // liquidity comes from open_interest, not liquidity_dollars, and end_date from expiration_time
  // because there is no close time.
  json row = {{"ticker", "T-1"},
              {"yes_ask_dollars", "0.5"},
              {"volume_24h", "oops"},
              {"volume_fp", "77.00"},
              {"volume", 12},
              {"open_interest", 40},
              {"liquidity_dollars", "9"},
              {"expiration_time", "2026-01-01T00:00:00Z"},
              {"status", "closed"}};
  const auto m = convert(row);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->volume_24h, 77);
  EXPECT_EQ(m->liquidity, 40);
  EXPECT_EQ(m->end_date, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(m->active);
}

TEST(KalshiConversion, FirstUnpricedRowIsLoggedOnce) {
  // The sample is logged once per process, so it is reset here, or an earlier test's unpriced row
  // would already have used it up.
  kalshi_scan_test_hooks::reset_parse_fail_sample();
  LogCapture log(log_kalshi());
  convert(
      {{"ticker", "NOPRICE-1"}, {"yes_ask_dollars", "0.0000"}, {"yes_bid", 0}, {"status", "open"}});
  convert({{"ticker", "NOPRICE-2"}});
  // Fields are quoted as their raw texts, "0.0000" and 0, and a field the row lacks shows as None.
  EXPECT_TRUE(
      log.has("First parse_fail sample: ticker=NOPRICE-1 yes_ask=0.0000 yes_bid=0 "
              "no_ask=None no_bid=None last=None status=open"))
      << log.dump();
  EXPECT_EQ(log.count_containing("First parse_fail sample"), 1);
}

// ---- filters and order ------------------------------------------------------------

TEST(KalshiSelect, DropsThinMarketsAndSortsByVolume) {
  // The expected drops hinge on the default floors lying above volume 299 and open interest 99,
  // and at or below volume 400 and open interest 1000.
  const json rows = json::array({
      market_row("KXNBAGAME-A-1", 0.50, 0.52, 400),
      market_row("KXNBAGAME-B-1", 0.50, 0.52, 299),      // thin volume
      market_row("KXNBAGAME-C-1", 0.50, 0.52, 900, 99),  // thin open interest
      market_row("KXNBAGAME-D-1", 0.50, 0.52, 900),
      market_row("KXNBAGAME-E-1", 0.50, 0.52, 400),   // ties keep reading order
      market_row("KXNBAGAME-F-1", 0.40, 0.60, 5000),  // wide spread
      json{{"ticker", "KXNBAGAME-G-1"}},              // no price
      market_row("KXHIGHNY-H-1", 0.50, 0.52, 5000),   // not sports
  });
  ReadPage page(rows);
  KalshiMarketSelection selection;
  // kMarch1 is two weeks before every row's close time, so no row here is dropped as closed.
  selection.select(page.rows, Config{}, kMarch1);
  const KalshiScanCounts& counts = selection.counts();
  std::vector<std::string> ids;
  for (const auto& m : selection.markets(10)) ids.push_back(m.condition_id);
  // Descending volume: D at 900 first, then A and E at 400 in the order they were read.
  EXPECT_EQ(ids, (std::vector<std::string>{"KXNBAGAME-D-1", "KXNBAGAME-A-1", "KXNBAGAME-E-1"}));
  EXPECT_EQ(selection.markets(2).size(), 2u);  // the first ones only
  EXPECT_EQ(counts.rows, 8);
  EXPECT_EQ(counts.kept, 3);
  EXPECT_EQ(counts.thin_vol, 1);
  EXPECT_EQ(counts.thin_oi, 1);
  EXPECT_EQ(counts.wide_spread, 1);
  EXPECT_EQ(counts.parse_fail, 1);
  EXPECT_EQ(counts.nonsports, 1);

  // Counts of "NaN" or "inf" are missing, so they are 0 and thin.
  for (const char* text : {"NaN", "inf", "Infinity", "1e400"}) {
    json nan_volume = market_row("KXNBAGAME-N-1", 0.50, 0.52, 900);
    nan_volume["volume_24h_fp"] = text;
    json nan_interest = market_row("KXNBAGAME-O-1", 0.50, 0.52, 900);
    nan_interest["open_interest_fp"] = text;
    ReadPage odd(json::array({nan_volume, nan_interest}));
    KalshiMarketSelection odd_selection;
    odd_selection.select(odd.rows, Config{}, kMarch1);
    EXPECT_EQ(odd_selection.size(), 0u) << text;
    EXPECT_EQ(odd_selection.counts().thin_vol, 1) << text;
    EXPECT_EQ(odd_selection.counts().thin_oi, 1) << text;
  }

  // Floors of 0 turn the tests off; series rows skip the sports test.
  Config open;
  open.kalshi_min_volume_24h = 0;
  open.kalshi_min_open_interest = 0;
  // From here the selection runs again with both floors at zero and every row marked as coming
  // from a sports series.
  for (auto& r : page.rows) r.from_sports_series = true;
  ReadPage again(rows);
  for (auto& r : again.rows) r.from_sports_series = true;
  selection.select(again.rows, open, kMarch1);
  // counts is a reference into the selection, so it now shows the second run: 8 rows minus the
  // wide spread and the unpriced row leaves 6.
  EXPECT_EQ(counts.kept, 6);
  EXPECT_EQ(counts.nonsports, 0);
}

// ---- category filter -----------------------------------------------------------------

TEST(KalshiCategoryFilter, LimitsSeriesToChosenSportsUnderMarketFavorites) {
  const std::vector<KalshiSeriesRow> series = {
      {"KXNBAGAME", "Sports"}, {"KXNHLGAME", "Sports"}, {"KXATPMATCH", "Sports"}};
  auto tickers = [](const std::vector<KalshiSeriesRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.ticker);
    return out;
  };
  Config config;
  config.strategy = "market_favorites";
  // The filter applies only under market_favorites. Categories map to series here as basketball to
  // KXNBAGAME, tennis to KXATPMATCH and hockey to KXNHLGAME.
  config.agnostic_categories = {"basketball", "tennis"};
  LogCapture log(log_kalshi());
  EXPECT_EQ(tickers(filter_series_by_category(series, config)),
            (std::vector<std::string>{"KXNBAGAME", "KXATPMATCH"}));
  EXPECT_TRUE(
      log.has("Kalshi: category filter kept 2/3 series (allow=['basketball', 'tennis'], "
              "block=none)"))
      << log.dump();

  config.agnostic_categories = {};
  config.agnostic_exclude_categories = {"hockey"};
  EXPECT_EQ(tickers(filter_series_by_category(series, config)),
            (std::vector<std::string>{"KXNBAGAME", "KXATPMATCH"}));
  EXPECT_TRUE(log.has("Kalshi: category filter kept 2/3 series (allow=all, block=['hockey'])"));

  // An allow list that matches no series would leave nothing to scan, so the full list comes back
  // with a warning instead.
  config.agnostic_categories = {"cricket"};  // no series has it: keep them all
  config.agnostic_exclude_categories = {};
  EXPECT_EQ(filter_series_by_category(series, config).size(), 3u);
  EXPECT_TRUE(
      log.has("Kalshi: category filter removed ALL series — using unfiltered list (check "
              "agnostic_categories/exclude)"));

  config.strategy = "simple_favorites";  // other strategies read every series
  config.agnostic_categories = {"basketball"};
  EXPECT_EQ(filter_series_by_category(series, config).size(), 3u);
}

// ---- the scanner against the fake exchange --------------------------------------------

void no_sleep(double) {}

// Each test gets a fresh fake exchange and a scanner built on demand, so no series cache or buffer
// carries over between tests.
class KalshiScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read gate is reset both before and after each test, because its state outlives a single
    // test.
    kalshi_test_hooks::reset_read_gate();
    // The sleeper does nothing, so any wait the scanner makes returns at once.
    kalshi_test_hooks::set_sleeper(no_sleep);
    // A client without key id or key, reading the fake exchange without signatures.
    client_ = std::make_shared<KalshiClient>(std::nullopt, std::nullopt, fake_.base_url());
  }
  void TearDown() override {
    kalshi_test_hooks::set_sleeper(nullptr);
    kalshi_test_hooks::reset_read_gate();
  }

  // The clocks are lambdas over the fixture's fields, so a test moves time by changing now_ or
  // wall_now_ between fetches.
  std::unique_ptr<KalshiMarketScanner> scanner() {
    return std::make_unique<KalshiMarketScanner>(
        config_, client_, [this] { return now_; }, [this] { return wall_now_; });
  }

  // One entry per /markets request in the order made, the empty text for a bulk read that names no
  // series.
  std::vector<std::string> series_read() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests("/markets"))
      out.push_back(r.param("series_ticker").value_or(""));
    return out;
  }

  FakeExchange fake_;
  SharedConfig config_;
  std::shared_ptr<KalshiClient> client_;
  double now_ = 1000.0;        // monotonic: the series cache
  double wall_now_ = kMarch1;  // close times
};

TEST_F(KalshiScannerTest, ReadsDiscoveredSeriesAndLogsTheScan) {
  // Only KXNHLGAME and KXNBAGAME pass the single-game and sports tests: KXNBAWINS is season wins
  // and KXHIGHNY is not sports.
  fake_.set_series(json::array({
      {{"ticker", "KXNHLGAME"}, {"category", "Sports"}},
      {{"ticker", "KXNBAGAME"}, {"category", "Sports"}},
      {{"ticker", "KXNBAWINS"}, {"category", "Sports"}},
      {{"ticker", "KXHIGHNY"}, {"category", "Climate and Weather"}},
  }));
  fake_.set_markets("KXNBAGAME",
                    json::array({market_row("KXNBAGAME-26MAR01BOSNYK-BOS", 0.55, 0.56, 800),
                                 market_row("KXNBAGAME-26MAR01BOSNYK-NYK", 0.44, 0.45, 900)}));
  fake_.set_markets("KXNHLGAME",
                    json::array({market_row("KXNHLGAME-26MAR01TORMTL-TOR", 0.60, 0.61, 700),
                                 market_row("KXNHLGAME-26MAR01TORMTL-MTL", 0.30, 0.45, 700)}));
  fake_.set_markets("KXNBAWINS", json::array({market_row("KXNBAWINS-26-BOS", 0.5, 0.51)}));

  LogCapture log(log_kalshi());
  const auto markets = scanner()->fetch(80).markets;
  // Sorted by volume across series: NYK at 900, BOS at 800, TOR at 700.
  ASSERT_EQ(markets.size(), 3u);
  EXPECT_EQ(markets[0].condition_id, "KXNBAGAME-26MAR01BOSNYK-NYK");
  EXPECT_EQ(markets[0].category, "KXNBAGAME");  // series ticker filled in from the series
  EXPECT_EQ(markets[2].condition_id, "KXNHLGAME-26MAR01TORMTL-TOR");

  // Series are read in ascending ticker order, while the log line below keeps the order of
  // discovery.
  EXPECT_EQ(series_read(), (std::vector<std::string>{"KXNBAGAME", "KXNHLGAME"}));  // ascending
  const auto request = fake_.requests("/markets").at(0);
  EXPECT_EQ(request.param("limit"), "200");
  EXPECT_EQ(request.param("status"), "open");
  EXPECT_FALSE(request.param("cursor"));

  EXPECT_TRUE(log.has("Kalshi: querying 2 sports series: ['KXNHLGAME', 'KXNBAGAME']"))
      << log.dump();
  EXPECT_TRUE(
      log.has("Kalshi scan: 4 total, 3 sports kept (nonsports:0, parse_fail:0, "
              "wide_spread:1, thin_vol:0, thin_oi:0)"))
      << log.dump();
  EXPECT_TRUE(log.has("  series: KXNBAGAME:2, KXNHLGAME:1"));
  // Each market shows as [yes_price/no_price]: NYK at 0.44 / 0.45 gives a YES ask of 45% and a NO
  // price of 1 - 0.44 = 56%.
  EXPECT_TRUE(
      log.has("  top: KXNBAGAME-26MAR01BOSNYK-NYK winner? [45%/56%] | "
              "KXNBAGAME-26MAR01BOSNYK-BOS winner? [56%/45%] | "
              "KXNHLGAME-26MAR01TORMTL-TOR winner? [61%/40%]"))
      << log.dump();
}

// Rows whose prices or close time make no sense are dropped with a reason of
// their own. Close times are judged against the scanner's wall clock.
TEST_F(KalshiScannerTest, CrossedBooksAndClosedMarketsAreDroppedWithTheirReasons) {
  // The crossed and closed counts are printed only when they are not zero, so the clean summary
  // ends after thin_oi.
  const std::string counts = "nonsports:0, parse_fail:0, wide_spread:0, thin_vol:0, thin_oi:0";
  const std::string crossed = " (" + counts + ", crossed:1)";
  const std::string closed = " (" + counts + ", closed:1)";
  const std::string none = " (" + counts + ")";
  // Times are written relative to wall_now_, the scanner's wall clock, not the monotonic one.
  const std::string hour_ago = utc_iso_text(wall_now_ - 3600);
  const std::string soon = utc_iso_text(wall_now_ + 60);
  struct Case {
    const char* what;
    json fields;  // laid over a good row (0.50 / 0.52, closing in three hours)
    std::string summary;
  } cases[] = {
      {"a good row", json::object(), " 1 sports kept" + none},
      {"YES bid above YES ask",
       {{"yes_bid_dollars", "0.9500"}, {"yes_ask_dollars", "0.8800"}},
       " 0 sports kept" + crossed},
      {"NO bid above NO ask",
       {{"no_bid_dollars", "0.6000"}, {"no_ask_dollars", "0.5000"}},
       " 0 sports kept" + crossed},
      {"crossed in the old cent fields",
       {{"yes_bid_dollars", nullptr},
        {"yes_ask_dollars", nullptr},
        {"yes_bid", 95},
        {"yes_ask", 88}},
       " 0 sports kept" + crossed},
      {"crossed with one leg only",
       {{"yes_bid_dollars", "0.9500"},
        {"yes_ask_dollars", "0.8800"},
        {"no_bid_dollars", nullptr},
        {"no_ask_dollars", nullptr}},
       " 0 sports kept" + crossed},
      {"bid equal to ask", {{"yes_bid_dollars", "0.5200"}}, " 1 sports kept" + none},
      {"closed an hour ago", {{"close_time", hour_ago}}, " 0 sports kept" + closed},
      {"closing at this moment",
       {{"close_time", utc_iso_text(wall_now_)}},
       " 0 sports kept" + closed},
      {"closing in a minute", {{"close_time", soon}}, " 1 sports kept" + none},
      {"closed, with an offset",
       {{"close_time", "2026-03-01T00:30:00+01:00"}},
       " 0 sports kept" + closed},
      {"closed, with fractions",
       {{"close_time", "2026-02-28T23:59:59.250Z"}},
       " 0 sports kept" + closed},
      {"open, with fractions",
       {{"close_time", "2026-03-01T00:00:00.250Z"}},
       " 1 sports kept" + none},
      {"an unreadable close time", {{"close_time", "tonight"}}, " 0 sports kept" + closed},
      {"an impossible close time",
       {{"close_time", "2026-13-01T00:00:00Z"}},
       " 0 sports kept" + closed},
      {"no close time: the expiration is the end date",
       {{"close_time", nullptr}},
       " 1 sports kept" + none},
      {"an empty close time", {{"close_time", ""}}, " 1 sports kept" + none},
      {"no close time, expired an hour ago",
       {{"close_time", nullptr}, {"expiration_time", hour_ago}},
       " 0 sports kept" + closed},
      {"an empty close time, expired an hour ago",
       {{"close_time", ""}, {"expiration_time", hour_ago}},
       " 0 sports kept" + closed},
      {"no close time, an unreadable expiration",
       {{"close_time", nullptr}, {"expiration_time", "tonight"}},
       " 0 sports kept" + closed},
      {"no close time, expiring in a minute",
       {{"close_time", nullptr}, {"expiration_time", soon}},
       " 1 sports kept" + none},
      {"neither a close time nor an expiration",
       {{"close_time", nullptr}, {"expiration_time", nullptr}},
       " 1 sports kept" + none},
  };
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}}}));
  // Each case rebuilds a good row and lays its fields over it, so the cases never affect one
  // another.
  for (const Case& c : cases) {
    json row = market_row("KXNBAGAME-26MAR01BOSNYK-BOS", 0.50, 0.52);
    row["close_time"] = utc_iso_text(wall_now_ + 3 * 3600);
    row["expiration_time"] = utc_iso_text(wall_now_ + 4 * 3600);
    // A null value removes the field, so "absent" cases really lack it rather than carrying a JSON
    // null.
    for (const auto& [key, value] : c.fields.items()) {
      if (value.is_null()) {
        row.erase(key);
      } else {
        row[key] = value;
      }
    }
    fake_.set_markets("KXNBAGAME", json::array({row}));
    LogCapture log(log_kalshi());
    // A new scanner per case. A close time equal to now counts as closed, a fraction of a second
    // after it as open. "2026-03-01T00:30:00+01:00" is 23:30 UTC the day before.
    scanner()->fetch(80);
    EXPECT_TRUE(log.has("Kalshi scan: 1 total," + c.summary)) << c.what << "\n" << log.dump();
  }
}

TEST_F(KalshiScannerTest, LimitCutsTheSortedList) {
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}}}));
  json rows = json::array();
  for (int i = 0; i < 5; ++i)
    rows.push_back(market_row(fmt::format("KXNBAGAME-G{}-X", i), 0.5, 0.51, 1000 + i));
  fake_.set_markets("KXNBAGAME", rows);
  const auto markets = scanner()->fetch(2).markets;
  ASSERT_EQ(markets.size(), 2u);
  EXPECT_EQ(markets[0].condition_id, "KXNBAGAME-G4-X");
  EXPECT_EQ(markets[1].condition_id, "KXNBAGAME-G3-X");
}

TEST_F(KalshiScannerTest, PagingStopsAtTheCapAndCountsTheCappedSeries) {
  // The cap for limit 80 is 1500 rows. KXAAAGAME fills 1000 rows in its 5 pages;
  // KXBBBGAME passes the cap on its third page while a cursor is still offered;
  // KXCCCGAME still gets its first page.
  fake_.set_series(json::array({{{"ticker", "KXBBBGAME"}, {"category", "Sports"}},
                                {{"ticker", "KXAAAGAME"}, {"category", "Sports"}},
                                {{"ticker", "KXCCCGAME"}, {"category", "Sports"}}}));
  // Rows priced 0.51 / 0.50 with volume 900 and open interest 500 pass every filter, so all 1800
  // rows read are kept.
  auto rows = [](const std::string& series, int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i)
      out.push_back({{"ticker", fmt::format("{}-G{}-X", series, i)},
                     {"yes_ask_dollars", "0.5100"},
                     {"no_ask_dollars", "0.5000"},
                     {"volume_24h_fp", "900.00"},
                     {"open_interest_fp", "500.00"}});
    return out;
  };
  fake_.set_markets("KXAAAGAME", rows("KXAAAGAME", 1100));
  fake_.set_markets("KXBBBGAME", rows("KXBBBGAME", 700));
  fake_.set_markets("KXCCCGAME", rows("KXCCCGAME", 300));

  LogCapture log(log_kalshi());
  auto s = scanner();
  // Pages hold 200 rows: KXAAAGAME's 1000 plus KXBBBGAME's 600 make 1600, past the cap on that
  // third page. KXCCCGAME's one page brings the total to 1800, and fetch hands back the first 80.
  const auto markets = s->fetch(80).markets;
  EXPECT_EQ(markets.size(), 80u);
  EXPECT_EQ(series_read(), (std::vector<std::string>{"KXAAAGAME", "KXAAAGAME", "KXAAAGAME",
                                                     "KXAAAGAME", "KXAAAGAME", "KXBBBGAME",
                                                     "KXBBBGAME", "KXBBBGAME", "KXCCCGAME"}));
  EXPECT_EQ(s->series_capped(), 2);  // KXBBBGAME and KXCCCGAME (over the cap, cursor offered)
  EXPECT_TRUE(
      log.has("Kalshi scan: 1800 total, 1800 sports kept (nonsports:0, parse_fail:0, "
              "wide_spread:0, thin_vol:0, thin_oi:0, series_capped:2)"))
      << log.dump();
}

// The scan's buffers (page texts, rows, selection) outlive the scan: the next
// scan of a board of the same size allocates none of them again, so its
// memory is not handed back and faulted in anew every tick.
TEST_F(KalshiScannerTest, TheNextScanReusesTheBuffersOfTheLast) {
  // Two series of 300 rows each take two pages apiece, 200 and 100, so every scan reads four pages
  // of the same sizes.
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}},
                                {{"ticker", "KXNHLGAME"}, {"category", "Sports"}}}));
  for (const char* series : {"KXNBAGAME", "KXNHLGAME"}) {
    json rows = json::array();
    for (int i = 0; i < 300; ++i)
      rows.push_back(market_row(fmt::format("{}-26MAR01G{:03d}-X", series, i), 0.50, 0.51));
    fake_.set_markets(series, rows);
  }
  auto s = scanner();
  // The first scan is not counted: it is the one that creates the buffers.
  ASSERT_EQ(s->fetch(80).markets.size(), 80u);
  for (int scan = 0; scan < 2; ++scan) {
    t_large_allocations = 0;
    // Counting is switched on only around fetch, so gtest's own allocations between scans stay out
    // of the count.
    t_counting_large = true;
    const std::size_t found = s->fetch(80).markets.size();
    t_counting_large = false;
    EXPECT_EQ(found, 80u);
    EXPECT_EQ(t_large_allocations, 0) << "scan " << scan + 2;
  }
  // Three scans, two series, two pages each.
  EXPECT_EQ(fake_.requests("/markets").size(), 12u);  // two pages a series, three scans
}

// A page far larger than the usual one (long texts) is not held for good: one
// scan after the board is back to its size, that buffer is let go and a page
// buffer of the usual size is kept from then on.
TEST_F(KalshiScannerTest, AnOutsizedPageBufferIsLetGoOnceTheBoardIsBackToSize) {
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}}}));
  // 150 rows with titles of title_size characters. 8000 gives a page of about 1.3 MB, and 20 gives
  // one of about 60 KB.
  auto board = [&](std::size_t title_size) {
    json rows = json::array();
    for (int i = 0; i < 150; ++i) {
      json row = market_row(fmt::format("KXNBAGAME-26MAR01G{:03d}-X", i), 0.50, 0.51);
      row["title"] = std::string(title_size, 'T');
      rows.push_back(row);
    }
    fake_.set_markets("KXNBAGAME", rows);
  };
  // Counts large allocations made on this thread during one fetch only.
  auto large_allocations = [&](KalshiMarketScanner& s) {
    t_large_allocations = 0;
    t_counting_large = true;
    s.fetch(80);
    t_counting_large = false;
    return t_large_allocations;
  };
  auto s = scanner();
  board(8000);  // a page of about 1.3 MB
  s->fetch(80);
  board(20);                            // back to about 60 KB
  EXPECT_EQ(large_allocations(*s), 0);  // received into the large buffer
  EXPECT_GT(large_allocations(*s), 0);  // which is let go for one of the usual size
  EXPECT_EQ(large_allocations(*s), 0);  // kept from then on
}

TEST_F(KalshiScannerTest, FailedSeriesIsCountedAndTheOthersAreRead) {
  fake_.set_series(json::array({{{"ticker", "KXATPMATCH"}, {"category", "Sports"}},
                                {{"ticker", "KXNBAGAME"}, {"category", "Sports"}}}));
  fake_.set_markets("KXNBAGAME", json::array({market_row("KXNBAGAME-G-X", 0.5, 0.51)}));
  // Series are read in ascending order, so the single failing /markets request falls on
  // KXATPMATCH, and KXNBAGAME is still read after it.
  fake_.fail_next("/markets", 1, 503);
  LogCapture log(log_kalshi());
  auto s = scanner();
  EXPECT_EQ(s->fetch(80).markets.size(), 1u);
  EXPECT_EQ(s->series_failed(), 1);
  EXPECT_EQ(log.count_containing("Kalshi series KXATPMATCH fetch failed: KalshiHttpError: "), 1)
      << log.dump();
  EXPECT_TRUE(
      log.has("Kalshi scan: 1 total, 1 sports kept (nonsports:0, parse_fail:0, "
              "wide_spread:0, thin_vol:0, thin_oi:0, series_failed:1)"))
      << log.dump();
}

TEST_F(KalshiScannerTest, SeriesListIsCachedForTenMinutesAndServesWhenRefreshFails) {
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}}}));
  fake_.set_markets("KXNBAGAME", json::array({market_row("KXNBAGAME-G-X", 0.5, 0.51)}));
  auto s = scanner();
  LogCapture log(log_kalshi());
  EXPECT_EQ(s->fetch(80).markets.size(), 1u);
  // 599 seconds on the monotonic clock is still within the ten minutes, so no second listing is
  // made.
  now_ += 599;
  EXPECT_EQ(s->fetch(80).markets.size(), 1u);
  EXPECT_EQ(fake_.request_count("/series"), 1);

  // 601 seconds in total, past ten minutes.
  now_ += 2;  // stale: listed again; a failed listing keeps the old list
  fake_.fail_next("/series", 1, 500);
  EXPECT_EQ(s->fetch(80).markets.size(), 1u);
  EXPECT_EQ(fake_.request_count("/series"), 2);
  EXPECT_EQ(log.count_containing("Kalshi /series refresh failed, using the previous list: "), 1)
      << log.dump();
  // The markets are read on all three scans, including the one whose listing failed.
  EXPECT_EQ(series_read(), (std::vector<std::string>{"KXNBAGAME", "KXNBAGAME", "KXNBAGAME"}));
}

TEST_F(KalshiScannerTest, SeriesListPagesWithItsCursor) {
  json series = json::array();
  for (int i = 0; i < 5; ++i)
    series.push_back({{"ticker", fmt::format("KXT{}GAME", i)}, {"category", "Sports"}});
  fake_.set_series(series);
  // The page size applies to the series listing too: five series at two a page take three listing
  // requests.
  fake_.set_page_size(2);
  scanner()->fetch(80);
  const auto listing = fake_.requests("/series");
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_FALSE(listing[0].param("cursor"));
  EXPECT_EQ(listing[1].param("cursor"), "fake-2");
  // Every one of the five series is still read once, so the listing was followed to its last page.
  EXPECT_EQ(fake_.request_count("/markets"), 5);
}

TEST_F(KalshiScannerTest, FallsBackToTheBulkReadWithTheSportsTest) {
  // No usable series: all open markets are read and tested row by row.
  fake_.set_series(json::array({{{"ticker", "KXHIGHNY"}, {"category", "Climate"}}}));
  // Markets stored under the empty series answer the bulk read, which names no series.
  fake_.set_markets("", json::array({market_row("KXNHLGAME-26MAR01TORMTL-TOR", 0.6, 0.61),
                                     market_row("KXHIGHNY-26MAR01-T60", 0.6, 0.61)}));
  fake_.set_page_size(1);
  LogCapture log(log_kalshi());
  const auto markets = scanner()->fetch(80).markets;
  ASSERT_EQ(markets.size(), 1u);
  EXPECT_EQ(markets[0].condition_id, "KXNHLGAME-26MAR01TORMTL-TOR");
  EXPECT_EQ(markets[0].category, "");  // bulk rows carry no series ticker
  // With one row a page the bulk read takes two requests, the second carrying the cursor the first
  // returned.
  EXPECT_EQ(series_read(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(fake_.requests("/markets").at(1).param("cursor"), "fake-1");
  EXPECT_TRUE(log.has("Kalshi: no sports series discovered — falling back to bulk scan"));
  EXPECT_TRUE(
      log.has("Kalshi scan: 2 total, 1 sports kept (nonsports:1, parse_fail:0, "
              "wide_spread:0, thin_vol:0, thin_oi:0)"))
      << log.dump();
  EXPECT_TRUE(log.has("  series: (none):1"));
}

TEST_F(KalshiScannerTest, FailedDiscoveryWithoutCacheFallsBackAndAFailedBulkReadGivesNothing) {
  // With no cached list to fall back on, the failed discovery goes to the bulk read, and its
  // failure leaves the scan empty.
  fake_.fail_next("/series", 1, 500);
  fake_.fail_next("/markets", 1, 502);
  LogCapture log(log_kalshi());
  EXPECT_TRUE(scanner()->fetch(80).markets.empty());
  EXPECT_EQ(log.count_containing("Kalshi /series discovery failed: "), 1) << log.dump();
  EXPECT_EQ(log.count_containing("Kalshi market fetch failed: "), 1) << log.dump();
}

TEST_F(KalshiScannerTest, CategoryFilterFollowsRunTimeSettings) {
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}},
                                {{"ticker", "KXNHLGAME"}, {"category", "Sports"}}}));
  auto s = scanner();
  s->fetch(80);
  EXPECT_EQ(series_read().size(), 2u);
  // The change is made between fetches on the same scanner, and the next fetch must read it.
  config_.update([](Config& c) {
    c.strategy = "market_favorites";
    c.agnostic_categories = {"hockey"};
  });
  // Cleared so series_read below covers only the second scan.
  fake_.clear_requests();
  s->fetch(80);
  EXPECT_EQ(series_read(), (std::vector<std::string>{"KXNHLGAME"}));
}

TEST_F(KalshiScannerTest, DebugSampleIsDumpedOnce) {
  config_.update([](Config& c) { c.debug_scanner = true; });
  fake_.set_series(json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}}}));
  fake_.set_markets("KXNBAGAME", json::array({market_row("KXNBAGAME-G-X", 0.5, 0.51)}));
  LogCapture log(log_kalshi());
  auto s = scanner();
  s->fetch(80);
  // The second fetch must not dump the sample again.
  s->fetch(80);
  EXPECT_EQ(log.count_containing("── Kalshi raw market sample (first 15 of 1) ──"), 1)
      << log.dump();
  EXPECT_TRUE(log.has("── Unique series_tickers (1): ['KXNBAGAME']"));
  EXPECT_TRUE(log.has("── Full JSON of first raw market ──"));
  // The JSON dump is indented and shows the series ticker filled in from the series, although the
  // stored row does not carry it.
  EXPECT_EQ(log.count_containing("\"series_ticker\": \"KXNBAGAME\""), 1);  // filled in, indented
}

TEST_F(KalshiScannerTest, QueryValuesArePercentEncoded) {
  // The blank and the '&' must be escaped as %20 and %26, or the '&' would split the query into
  // two parameters.
  fake_.set_series(json::array({{{"ticker", "KX NBA&GAME"}, {"category", "Sports"}}}));
  scanner()->fetch(80);
  const auto reads = fake_.requests("/markets");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].param("series_ticker"), "KX NBA&GAME");
  EXPECT_NE(reads[0].raw_query.find("series_ticker=KX%20NBA%26GAME"), std::string::npos)
      << reads[0].raw_query;
}

// Every field of every market, in order, then every line the scan logged: one
// JSON value a line, so texts with blanks and line breaks stay unambiguous.
std::string scan_output(const std::vector<Market>& markets, const std::vector<std::string>& log) {
  std::string out;
  for (const Market& m : markets) {
    const nlohmann::ordered_json fields = {
        {"condition_id", m.condition_id}, {"question", m.question},
        {"token_id_yes", m.token_id_yes}, {"token_id_no", m.token_id_no},
        {"yes_price", m.yes_price},       {"no_price", m.no_price},
        {"volume_24h", m.volume_24h},     {"liquidity", m.liquidity},
        {"end_date", m.end_date},         {"category", m.category},
        {"event_slug", m.event_slug},     {"active", m.active},
        {"yes_bid", m.yes_bid},           {"no_bid", m.no_bid},
        {"yes_subtitle", m.yes_subtitle}};
    out += fields.dump() + "\n";
  }
  // Each log line is written as a JSON string, so blanks, quotes and line breaks inside it stay on
  // one output line.
  for (const std::string& line : log) out += json(line).dump() + "\n";
  return out;
}

// The first line where two outputs part, for the failure message.
std::string first_difference(const std::string& got, const std::string& want) {
  // Walks the common prefix, counting newlines, to find the number of the line where the outputs
  // part.
  std::size_t at = 0, line = 1;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    if (got[at] == '\n') ++line;
    ++at;
  }
  auto line_at = [](const std::string& text, std::size_t pos) {
    // Searching back from pos - 1 finds the start of the line holding pos, even when pos is itself
    // a newline. When one output is a prefix of the other, find gives npos and substr takes the
    // rest of the text.
    const std::size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  return fmt::format("line {}:\n  got:  {}\n  want: {}", line, line_at(got, at), line_at(want, at));
}

// A large page of varied rows (every price and count shape the exchange has
// used, escapes, equal volumes, every drop reason) gives exactly the markets,
// order, fields, counts and log lines recorded from this scanner before.
TEST_F(KalshiScannerTest, ALargePageGivesTheRecordedOutput) {
  const json page = json::parse(read_fixture("kalshi/scan_page_1200_rows.json"));
  // No series is set, so the scan goes to the bulk read and every row passes through the sports
  // test.
  fake_.set_markets("", page.at("markets"));  // no series: the bulk read and the sports test
  // Reset so the parse_fail sample logged here is this page's first unpriced row, whatever tests
  // ran before.
  kalshi_scan_test_hooks::reset_parse_fail_sample();
  LogCapture log(log_kalshi());
  // A limit of 2000 is above the page's 1200 rows, so the limit cuts nothing out of the recorded
  // output.
  const auto markets = scanner()->fetch(2000).markets;

  const std::string got = scan_output(markets, log.lines());
  const std::string want = read_fixture("kalshi/scan_page_1200_rows.output.jsonl");
  if (got != want) {
    // On a mismatch the whole output is written out so it can be compared with the recording, and
    // the failure names the first differing line.
    const auto actual = std::filesystem::absolute("scan_page_1200_rows.actual.jsonl");
    std::ofstream(actual, std::ios::binary) << got;
    ADD_FAILURE() << "the scan's output differs from the recorded one at "
                  << first_difference(got, want) << "\n(whole output in " << actual.string() << ")";
  }
}

}  // namespace
}  // namespace quorvane
