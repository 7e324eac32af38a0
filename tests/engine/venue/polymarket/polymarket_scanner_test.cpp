// The Polymarket scanner against the fake market-list service: the request it
// sends, which rows it keeps and how it reads them, failed reads, and rows
// that are malformed in the ways the service's loose shapes allow.
#include "engine/venue/polymarket/polymarket_scanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "tests/fakes/fake_gamma.h"
#include "tests/support/log_capture.h"
#include "tests/support/offline_env.h"

namespace quorvane::polymarket {
namespace {

using nlohmann::json;
using quorvane::testing::FakeGamma;
using quorvane::testing::gamma_market_row;
using quorvane::testing::gamma_token_ids;
using quorvane::testing::LogCapture;

// Members are built in declaration order, so fake_ is already serving when config_ takes its
// base_url, and scanner_ is built from a finished config_.
class PolymarketScannerTest : public ::testing::Test {
 protected:
  PolymarketScannerTest() : config_(make_config(fake_.base_url())) {}

  // Points the list host at the fake, so every scan in these tests goes to it.
  static Config make_config(const std::string& host) {
    Config c;
    c.platform = "polymarket";
    c.gamma_host = host;
    return c;
  }

  // The default limit of 80 matches the query the first test expects.
  MarketScan fetch(int limit = 80) { return scanner_.fetch(limit); }

  FakeGamma fake_;
  SharedConfig config_;
  MarketScanner scanner_{config_};
};

// Two scans with one limit must send byte-identical queries, parameter order included.
TEST_F(PolymarketScannerTest, SendsTheListQueryInOrderAndKeepsItsConnection) {
  fake_.set_markets(json::array({gamma_market_row("0xa", 0.5)}));
  fetch(80);
  fetch(80);
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/markets");
    EXPECT_EQ(r.raw_query, "closed=false&active=true&limit=80&order=volume24hr&ascending=false");
  }
  // Equal client ports on both requests show that the second scan reused the first connection.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port) << "a new connection per scan";

  // The limit argument goes into the query unchanged.
  fetch(100);
  EXPECT_EQ(fake_.requests().back().param("limit"), "100");
}

// A row with every optional field set, next to a row that is not kept and a bare number.
TEST_F(PolymarketScannerTest, ReadsEveryFieldAndHandsTheWholeReplyOn) {
  json full = gamma_market_row("0xfull", 0.62, "nba-hou-okc-2026-03-14", "Thunder vs. Rockets");
  full["endDate"] = "2026-03-15T02:00:00Z";
  full["groupItemTitle"] = "Thunder";
  // Amounts can arrive as text as well as numbers; both end up as doubles.
  full["volume24hr"] = "12345.5";  // amounts also come as numeric text
  full["liquidityClob"] = 25000.25;
  json no_book = gamma_market_row("0xnobook", 0.5);
  no_book["enableOrderBook"] = false;
  // Of these three rows only full is kept: no_book has its order book turned off and 7 is not an
  // object.
  fake_.set_markets(json::array({full, no_book, 7}));

  LogCapture log;
  const MarketScan scan = fetch();
  ASSERT_EQ(scan.markets.size(), 1u);
  const Market& m = scan.markets[0];
  // gamma_token_ids gives the pair of ids the fake puts in a row for that condition id.
  const auto [yes_token, no_token] = gamma_token_ids("0xfull");
  EXPECT_EQ(m.condition_id, "0xfull");
  EXPECT_EQ(m.question, "Thunder vs. Rockets");
  EXPECT_EQ(m.token_id_yes, yes_token);
  EXPECT_EQ(m.token_id_no, no_token);
  // Token ids are 77-character decimal text, kept as strings rather than parsed as numbers.
  EXPECT_EQ(m.token_id_yes.size(), 77u);
  EXPECT_DOUBLE_EQ(m.yes_price, 0.62);
  // The NO price is read from the row, 0.38 beside a YES price of 0.62.
  EXPECT_DOUBLE_EQ(m.no_price, 0.38);
  EXPECT_DOUBLE_EQ(m.volume_24h, 12345.5);
  EXPECT_DOUBLE_EQ(m.liquidity, 25000.25);
  EXPECT_EQ(m.end_date, "2026-03-15T02:00:00Z");
  // The category is taken from groupItemTitle.
  EXPECT_EQ(m.category, "Thunder");
  EXPECT_EQ(m.event_slug, "nba-hou-okc-2026-03-14");
  EXPECT_TRUE(m.active);
  // The list reply fills no bids; both stay at zero.
  EXPECT_EQ(m.yes_bid, 0.0);
  EXPECT_EQ(m.no_bid, 0.0);

  // The raw list is the reply itself, rows that were not kept included.
  ASSERT_EQ(scan.raw.size(), 3u);
  EXPECT_EQ(scan.raw[0], full);
  EXPECT_EQ(scan.raw[1], no_book);
  EXPECT_EQ(scan.raw[2], 7);
  // The summary counts kept rows and raw rows, here 1 and 3.
  EXPECT_TRUE(log.has("Fetched 1 tradeable markets (3 raw)")) << log.dump();
}

// One row changed from a tradeable one; what the scanner makes of it.
struct RowCase {
  // change edits a row that is otherwise tradeable; check runs only when kept is true, and
  // defaults to checking nothing.
  const char* name;
  std::function<void(json&)> change;
  bool kept;
  std::function<void(const Market&)> check = [](const Market&) {};
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

// Reuses the fixture's fake and scanner and adds one row case per test.
class ScannerRows : public PolymarketScannerTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ScannerRows, KeepsOrSkipsTheRow) {
  const RowCase& c = GetParam();
  json row = gamma_market_row("0xrow", 0.5);
  c.change(row);
  fake_.set_markets(json::array({row}));
  LogCapture log;
  const MarketScan scan = fetch();
  ASSERT_EQ(scan.raw.size(), 1u);
  ASSERT_EQ(scan.markets.size(), c.kept ? 1u : 0u) << log.dump();
  if (c.kept) c.check(scan.markets[0]);
  // None of these shape changes counts as a bad number: such rows are kept or dropped without a
  // warning.
  EXPECT_EQ(log.count_containing("is not a number"), 0) << log.dump();
}

// The bounds shown here: a YES price of 0.02 or 0.98 is dropped while 0.03 and 0.97 are kept;
// liquidity of 9999.99 is dropped while 12000 and 15000 pass; a 24-hour volume of 999 is dropped;
// a missing liquidity or volume reads as zero and so fails its minimum; a missing, text or false
// order-book flag drops the row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerRows,
    ::testing::Values(
        RowCase{"PricesAsJsonText", [](json& r) { r["outcomePrices"] = R"(["0.41", "0.59"])"; },
                true,
                [](const Market& m) {
                  // Prices can come as JSON text holding a list; the text is parsed and each entry
                  // read as a number.
                  EXPECT_DOUBLE_EQ(m.yes_price, 0.41);
                  EXPECT_DOUBLE_EQ(m.no_price, 0.59);
                }},
        RowCase{"PricesAsAList",
                [](json& r) {
                  // A real list may mix text and numeric entries, and both are read.
                  r["outcomePrices"] = json::array({"0.41", 0.59});
                },
                true,
                [](const Market& m) {
                  EXPECT_DOUBLE_EQ(m.yes_price, 0.41);
                  EXPECT_DOUBLE_EQ(m.no_price, 0.59);
                }},
        RowCase{"TokensAsAList",
                [](json& r) {
                  // Token ids in a real list are read just like JSON text holding a list.
                  r["clobTokenIds"] = json::array({"123", "456"});
                },
                true,
                [](const Market& m) {
                  EXPECT_EQ(m.token_id_yes, "123");
                  EXPECT_EQ(m.token_id_no, "456");
                }},
        RowCase{"YesAt0.02", [](json& r) { r["outcomePrices"] = R"(["0.02", "0.98"])"; }, false},
        RowCase{"YesAt0.98", [](json& r) { r["outcomePrices"] = R"(["0.98", "0.02"])"; }, false},
        RowCase{"YesAt0.03", [](json& r) { r["outcomePrices"] = R"(["0.03", "0.97"])"; }, true},
        RowCase{"YesAt0.97", [](json& r) { r["outcomePrices"] = R"(["0.97", "0.03"])"; }, true},
        RowCase{"LiquidityFallsBackToLiquidity",
                [](json& r) {
                  // With liquidityClob absent the scanner reads liquidity, and numeric text such
                  // as "15000" is accepted there.
                  r.erase("liquidityClob");
                  r["liquidity"] = "15000";
                },
                true, [](const Market& m) { EXPECT_DOUBLE_EQ(m.liquidity, 15000); }},
        RowCase{"NullLiquidityClobFallsBackToo",
                [](json& r) {
                  // A null liquidityClob counts as absent, so the fallback field is read.
                  r["liquidityClob"] = nullptr;
                  r["liquidity"] = 12000;
                },
                true, [](const Market& m) { EXPECT_DOUBLE_EQ(m.liquidity, 12000); }},
        RowCase{"NoLiquidityAtAllIsZero",
                [](json& r) {
                  // With both fields gone liquidity is zero, under the minimum, so the row is
                  // dropped.
                  r.erase("liquidityClob");
                  r.erase("liquidity");
                },
                false},
        RowCase{"LiquidityUnderTheMinimum", [](json& r) { r["liquidityClob"] = 9999.99; }, false},
        RowCase{"VolumeUnderTheMinimum", [](json& r) { r["volume24hr"] = "999"; }, false},
        RowCase{"NoVolumeIsZero", [](json& r) { r.erase("volume24hr"); }, false},
        RowCase{"EventIdStandsInForAMissingSlug",
                [](json& r) {
                  // An event without a slug gives its id as the event slug.
                  r["events"] = json::array({{{"id", "90210"}, {"title", "E"}}});
                },
                true, [](const Market& m) { EXPECT_EQ(m.event_slug, "90210"); }},
        RowCase{"NumericEventIdAsText",
                [](json& r) {
                  // A numeric id is turned into text, and an empty slug counts as missing.
                  r["events"] = json::array({{{"id", 4711}, {"slug", ""}}});
                },
                true, [](const Market& m) { EXPECT_EQ(m.event_slug, "4711"); }},
        RowCase{"NoEvents", [](json& r) { r.erase("events"); }, true,
                [](const Market& m) { EXPECT_EQ(m.event_slug, ""); }},
        RowCase{"EventsNotAList", [](json& r) { r["events"] = "nba"; }, true,
                [](const Market& m) { EXPECT_EQ(m.event_slug, ""); }},
        RowCase{"EventsNotObjects",
                [](json& r) {
                  // Events that are not objects give an empty slug, but the row is still kept.
                  r["events"] = json::array({1, 2});
                },
                true, [](const Market& m) { EXPECT_EQ(m.event_slug, ""); }},
        RowCase{"SnakeCaseConditionId",
                [](json& r) {
                  // conditionId falls back to its snake_case spelling.
                  r.erase("conditionId");
                  r["condition_id"] = "0xsnake";
                },
                true, [](const Market& m) { EXPECT_EQ(m.condition_id, "0xsnake"); }},
        RowCase{"QuestionNotTextIsUnknown", [](json& r) { r["question"] = 42; }, true,
                [](const Market& m) { EXPECT_EQ(m.question, "Unknown"); }},
        RowCase{"NoQuestionIsUnknown", [](json& r) { r.erase("question"); }, true,
                [](const Market& m) { EXPECT_EQ(m.question, "Unknown"); }},
        RowCase{"NoOrderBook", [](json& r) { r.erase("enableOrderBook"); }, false},
        RowCase{"OrderBookAsText", [](json& r) { r["enableOrderBook"] = "true"; }, false},
        RowCase{"OnePrice", [](json& r) { r["outcomePrices"] = R"(["0.5"])"; }, false},
        RowCase{"PricesTextThatDoesNotParse", [](json& r) { r["outcomePrices"] = "[0.5, "; },
                false},
        RowCase{"PricesNotAList", [](json& r) { r["outcomePrices"] = 0.5; }, false},
        RowCase{"NullPrice", [](json& r) { r["outcomePrices"] = json::array({nullptr, "0.5"}); },
                false},
        RowCase{"OneToken", [](json& r) { r["clobTokenIds"] = R"(["123"])"; }, false},
        RowCase{"TokenNotText", [](json& r) { r["clobTokenIds"] = json::array({"1", true}); },
                false}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so the dots in
      // names such as YesAt0.02 become underscores.
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

// Values that should be numbers but are not: the row is skipped with one
// warning for the whole life of the scanner, and every other row is kept.
TEST_F(PolymarketScannerTest, SkipsMalformedRowsWithOneWarningAndKeepsTheRest) {
  // Each of these five rows carries one value that cannot be read as a number: text, NaN,
  // Infinity, an object or a boolean.
  json bad_volume = gamma_market_row("0xbadvolume", 0.5);
  bad_volume["volume24hr"] = "lots";
  json nan_price = gamma_market_row("0xnan", 0.5);
  nan_price["outcomePrices"] = R"(["NaN", "0.5"])";
  json infinite_no = gamma_market_row("0xinf", 0.5);
  infinite_no["outcomePrices"] = R"(["0.5", "Infinity"])";
  json bad_liquidity = gamma_market_row("0xbadliq", 0.5);
  bad_liquidity["liquidityClob"] = json::object();
  json bad_fallback = gamma_market_row("0xbadfallback", 0.5);
  bad_fallback.erase("liquidityClob");
  bad_fallback["liquidity"] = true;
  // Ahead of its own order-book test, a bad number is never looked at.
  json bad_without_book = gamma_market_row("0xquiet", 0.5);
  bad_without_book["enableOrderBook"] = false;
  bad_without_book["volume24hr"] = "lots";

  // Non-object entries (text, null, a list) are mixed in; they are skipped without a warning, and
  // the good rows keep their order.
  const json rows =
      json::array({gamma_market_row("0xgood1", 0.5), bad_volume, "not a market", nan_price, nullptr,
                   infinite_no, json::array({1, 2}), bad_liquidity, bad_fallback, bad_without_book,
                   gamma_market_row("0xgood2", 0.6), gamma_market_row("0xgood3", 0.7)});
  fake_.set_markets(rows);

  LogCapture log;
  // Two scans of the same reply show that a malformed row warns only once across the scanner's
  // life.
  for (int scan_number = 0; scan_number < 2; ++scan_number) {
    const MarketScan scan = fetch();
    ASSERT_EQ(scan.markets.size(), 3u) << log.dump();
    EXPECT_EQ(scan.markets[0].condition_id, "0xgood1");
    EXPECT_EQ(scan.markets[1].condition_id, "0xgood2");
    EXPECT_EQ(scan.markets[2].condition_id, "0xgood3");
    // raw always holds all twelve entries, skipped ones included.
    EXPECT_EQ(scan.raw.size(), rows.size());
  }
  const std::vector<std::string> warnings = {
      "Skipped market 0xbadvolume: volume24hr is not a number",
      "Skipped market 0xnan: outcomePrices is not a number",
      "Skipped market 0xinf: outcomePrices is not a number",
      "Skipped market 0xbadliq: liquidityClob is not a number",
      "Skipped market 0xbadfallback: liquidity is not a number"};
  // Each warning appears exactly once across both scans; the total of five shows the non-objects
  // and 0xquiet produced none.
  for (const std::string& w : warnings) EXPECT_EQ(log.count_containing(w), 1) << w << log.dump();
  EXPECT_EQ(log.count_containing("is not a number"), 5) << log.dump();
  EXPECT_EQ(log.count_containing("Fetched 3 tradeable markets (12 raw)"), 2) << log.dump();
}

// Replies that are not a market list: logged, both lists empty.
struct FailedRead {
  // logged is the text expected after 'Gamma fetch failed: '; for a non-JSON reply it is only the
  // start of the line, which count_containing matches as a substring.
  const char* name;
  int status;
  std::string body;
  std::string logged;
};

void PrintTo(const FailedRead& c, std::ostream* out) { *out << c.name; }

class ScannerFailedReads : public PolymarketScannerTest,
                           public ::testing::WithParamInterface<FailedRead> {};

TEST_P(ScannerFailedReads, LogsAndGivesNothing) {
  const FailedRead& c = GetParam();
  // The fake answers with this status and body in place of the market list.
  fake_.set_reply(c.status, c.body);
  LogCapture log;
  const MarketScan scan = fetch();
  EXPECT_TRUE(scan.markets.empty());
  EXPECT_TRUE(scan.raw.empty());
  EXPECT_EQ(log.count_containing("Gamma fetch failed: " + c.logged), 1) << log.dump();
  // A failed read logs no 'Fetched' summary.
  EXPECT_FALSE(log.contains("Fetched ")) << log.dump();

  // The next good reply is read as usual.
  fake_.clear_reply();
  fake_.set_markets(json::array({gamma_market_row("0xa", 0.5)}));
  EXPECT_EQ(fetch().markets.size(), 1u);
}

// A 503 is reported by status alone; an empty body with status 200 fails as non-JSON, and a JSON
// object fails because it is not a list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerFailedReads,
    ::testing::Values(FailedRead{"ErrorStatus", 503, R"({"error": "unavailable"})", "HTTP 503"},
                      FailedRead{"NotJson", 200, "<html>maintenance</html>",
                                 "the reply is not JSON: "},
                      FailedRead{"AnObject", 200, R"({"markets": []})",
                                 "the reply is a JSON object, not a list of markets"},
                      FailedRead{"Empty", 200, "", "the reply is not JSON: "}),
    [](const ::testing::TestParamInfo<FailedRead>& info) { return std::string(info.param.name); });

// Here the request gets no HTTP reply at all; it is logged once as a failed fetch, and both lists
// come back empty.
TEST(PolymarketScanner, ANetworkErrorIsAFailedRead) {
  Config c;
  c.gamma_host = quorvane::testing::kDeadHost;
  SharedConfig config(c);
  MarketScanner scanner(config);
  LogCapture log;
  const MarketScan scan = scanner.fetch(80);
  EXPECT_TRUE(scan.markets.empty());
  EXPECT_TRUE(scan.raw.empty());
  EXPECT_EQ(log.count_containing("Gamma fetch failed: "), 1) << log.dump();
}

}  // namespace
}  // namespace quorvane::polymarket
