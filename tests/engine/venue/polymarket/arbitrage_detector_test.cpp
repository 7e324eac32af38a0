// The arbitrage scan over a raw market list: which groups it forms, which it
// examines, when their YES prices count as mispriced, and its one log line.
#include "engine/venue/polymarket/arbitrage_detector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/signals/signal_engine.h"
#include "engine/venue/kalshi/kalshi_scanner.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/fake_gamma.h"
#include "tests/support/log_capture.h"

namespace quorvane::polymarket {
namespace {

using nlohmann::json;
using quorvane::testing::gamma_market_row;
using quorvane::testing::LogCapture;

// One market per YES price, all of the event `slug`.
RawMarkets event_group(const std::string& slug, const std::vector<double>& yes_prices) {
  // Each row gets the id slug-index (race-0, race-1, …) and carries `slug` as its event, so all
  // rows of one call fall into the same event group.
  RawMarkets rows;
  for (std::size_t i = 0; i < yes_prices.size(); ++i) {
    rows.push_back(gamma_market_row(slug + "-" + std::to_string(i), yes_prices[i], slug));
  }
  return rows;
}

// Concatenates the lists in order, so one scan sees several event groups and counts each of them.
RawMarkets joined(std::initializer_list<RawMarkets> parts) {
  RawMarkets all;
  for (const RawMarkets& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Expected outcome of one scan: `hits` is the number of legs flagged and `groups` the number of
// event groups formed. The default cost 0.02 and margin 0.01 give the band 0.97..1.03 that a
// group's YES sum must leave to count as mispriced.
struct ArbCase {
  const char* name;
  std::function<RawMarkets()> raw;
  int hits;
  int groups;
  double cost = 0.02;
  double margin = 0.01;
};

// Makes gtest print a failing parameter by its case name.
void PrintTo(const ArbCase& c, std::ostream* out) { *out << c.name; }

class ArbitrageTable : public ::testing::TestWithParam<ArbCase> {};

TEST_P(ArbitrageTable, CountsTheLegsOfMispricedGroups) {
  const ArbCase& c = GetParam();
  // The detector reads cost and margin from the shared config, so each case's pair sets its own
  // band of 1 ± (cost + margin).
  Config config_values;
  config_values.effective_roundtrip_cost = c.cost;
  config_values.arb_min_edge = c.margin;
  SharedConfig config(config_values);
  ArbitrageDetector detector(config);

  // The capture must exist before scan runs so it records the summary line. A scan with no hits
  // must log nothing at all, even when groups were formed.
  LogCapture log;
  const ArbScanSummary summary = detector.scan(c.raw());
  EXPECT_EQ(summary.hits, c.hits);
  EXPECT_EQ(summary.groups, c.groups);
  // With hits 4 and groups 1 this gives "[arb] 4 arb legs across 1 event groups", and it must be
  // the only line.
  const std::string line = "[arb] " + std::to_string(c.hits) + " arb legs across " +
                           std::to_string(c.groups) + " event groups";
  if (c.hits > 0) {
    EXPECT_EQ(log.lines(), std::vector<std::string>{line});
  } else {
    EXPECT_TRUE(log.lines().empty()) << log.dump();
  }
}

// The row is taken by value, so the caller's copy stays unchanged and only the returned row lacks
// `key`.
json without(json row, const char* key) {
  row.erase(key);
  return row;
}

json with(json row, const char* key, json value) {
  row[key] = std::move(value);
  return row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArbitrageTable,
    ::testing::Values(
        // 0.90 < 1 - 0.02 - 0.01: every leg is a hit.
        ArbCase{"SumBelowOneLessCostAndMargin",
                [] {
                  return event_group("race", {0.20, 0.20, 0.25, 0.25});
                },
                4, 1},
        // 0.98 is inside 0.97..1.03.
        ArbCase{"SumInsideTheBand",
                [] {
                  return event_group("race", {0.20, 0.20, 0.29, 0.29});
                },
                0, 1},
        ArbCase{"SumAboveOnePlusCostAndMargin",
                [] {
                  // The sum is 1.10, above 1.03, so a sum over the band also flags every leg.
                  return event_group("race", {0.30, 0.30, 0.25, 0.25});
                },
                4, 1},
        // A wider cost takes 0.90 inside the band.
        ArbCase{"CostFromTheSettings",
                [] {
                  // With cost 0.05 and margin 0.05 the band is 0.90..1.10, and this sum of 0.90
                  // gives no hits.
                  return event_group("race", {0.20, 0.20, 0.25, 0.25});
                },
                0, 1, 0.05, 0.05},
        ArbCase{"GroupOfTwoNeverExamined",
                [] {
                  // The sum of 0.20 would be mispriced, but a two-member group is only counted and
                  // not examined. The 25 and 26 cases that follow put the upper size limit at 25:
                  // 25 × 0.03 = 0.75 flags all 25 legs, while 26 members give none.
                  return event_group("duel", {0.10, 0.10});
                },
                0, 1},
        ArbCase{"GroupOf25Examined",
                [] { return event_group("field", std::vector<double>(25, 0.03)); }, 25, 1},
        ArbCase{"GroupOf26NeverExamined",
                [] { return event_group("field", std::vector<double>(26, 0.03)); }, 0, 1},
        ArbCase{"SumOf0_45NotExhaustive",
                [] {
                  // A sum of 0.45 is below 0.5, so the group is not treated as covering every
                  // outcome and no leg is flagged.
                  return event_group("race", {0.15, 0.15, 0.15});
                },
                0, 1},
        ArbCase{"SumOf1_6NotExhaustive",
                [] {
                  return event_group("race", {0.40, 0.40, 0.40, 0.40});
                },
                0, 1},
        ArbCase{"SanityBoundsIncluded",
                [] {
                  // The sums are exactly 0.5 and 1.5, both flagged, so these bounds count as
                  // exhaustive. That gives 3 + 3 = 6 legs across 2 groups.
                  return joined({event_group("low", {0.25, 0.125, 0.125}),
                                 event_group("high", {0.5, 0.5, 0.5})});
                },
                6, 2},
        ArbCase{"GroupedByEventIdWithoutSlug",
                [] {
                  RawMarkets rows = event_group("", {0.20, 0.20, 0.25, 0.25});
                  // With an empty slug, the shared event id 555 becomes the group key, so the four
                  // rows still form one group.
                  for (json& r : rows) r["events"] = json::array({{{"id", 555}}});
                  return rows;
                },
                4, 1},
        ArbCase{"GroupsInAnyOrderOfTheList",
                [] {
                  RawMarkets a = event_group("a", {0.20, 0.20, 0.25});
                  RawMarkets b = event_group("b", {0.40, 0.30});
                  // Interleaving does not split groups. "a" sums to 0.65 and gives 3 hits, while
                  // "b" has only two members, so the scan forms 2 groups with 3 hits.
                  return RawMarkets{a[0], b[0], a[1], b[1], a[2]};
                },
                3, 2},
        ArbCase{"EmptyKeyJoinsNoGroup",
                [] {
                  RawMarkets rows = event_group("", {0.20, 0.20, 0.25, 0.25});
                  // An event with an empty slug and an empty events list both leave a row without
                  // a key. The expected single group then yields no hits.
                  rows[0]["events"] = json::array({{{"slug", ""}}});
                  rows[1]["events"] = json::array();
                  return rows;
                },
                0, 1},
        // Members that are no legs: the group still counts as formed.
        ArbCase{"TooFewUsableLegs",
                [] {
                  RawMarkets rows = event_group("race", {0.20, 0.20, 0.25, 0.25});
                  // A YES price of "0" makes this row unusable as a leg.
                  rows[0] = with(rows[0], "outcomePrices", R"(["0", "1"])");
                  rows[1] = without(rows[1], "conditionId");
                  return rows;
                },
                0, 1},
        ArbCase{"MalformedMembersDropSilently",
                [] {
                  RawMarkets rows = event_group("race", {0.20, 0.20, 0.25, 0.25, 0.5, 0.5});
                  // A non-numeric price string and truncated JSON both drop their rows. The
                  // remaining four still sum to 0.90 and give 4 hits, and no warning appears
                  // beside the summary line.
                  rows[4] = with(rows[4], "outcomePrices", R"(["abc", "0.5"])");
                  rows[5] = with(rows[5], "outcomePrices", "[0.5,");
                  return rows;
                },
                4, 1},
        ArbCase{"NoOrderBookNoGroup",
                [] {
                  RawMarkets rows = event_group("race", {0.20, 0.20, 0.25, 0.25});
                  // Rows with the order book disabled, and entries that are not objects (7,
                  // "text"), form no group at all.
                  for (json& r : rows) r["enableOrderBook"] = false;
                  rows.push_back(7);
                  rows.push_back("text");
                  return rows;
                },
                0, 0},
        ArbCase{"EmptyList", [] { return RawMarkets{}; }, 0, 0}),
    [](const ::testing::TestParamInfo<ArbCase>& info) { return std::string(info.param.name); });

// The signal engine runs the scan from prepare; with Kalshi the scanner
// hands over no raw list, so the scan never logs.
TEST(ArbitrageScan, RunsFromPrepareAndNeverLogsOnKalshi) {
  Config c;
  c.effective_roundtrip_cost = 0.02;
  SharedConfig config(c);
  SignalEngine engine(config);
  {
    LogCapture log;
    // Running prepare on a Polymarket list logs the same summary line as scan.
    engine.prepare(event_group("race", {0.20, 0.20, 0.25, 0.25}));
    EXPECT_TRUE(log.has("[arb] 4 arb legs across 1 event groups")) << log.dump();
  }

  quorvane::testing::FakeExchange exchange;
  // One fake series with three markets under one event ticker, so the Kalshi scan returns real
  // markets.
  exchange.set_series(json::array(
      {{{"ticker", "KXNBAGAME"}, {"title", "Professional Basketball"}, {"category", "Sports"}}}));
  json rows = json::array();
  for (const char* team : {"BOS", "NYK", "LAL"}) {
    rows.push_back({{"ticker", std::string("KXNBAGAME-26MAR14BOSNYK-") + team},
                    {"event_ticker", "KXNBAGAME-26MAR14BOSNYK"},
                    {"status", "active"},
                    {"title", "Boston at New York Winner?"},
                    {"yes_ask_dollars", "0.2000"},
                    {"yes_bid_dollars", "0.1900"},
                    {"no_ask_dollars", "0.8100"},
                    {"no_bid_dollars", "0.8000"},
                    {"volume_24h_fp", "5000.00"},
                    {"open_interest_fp", "5000.00"}});
  }
  exchange.set_markets("KXNBAGAME", rows);
  Config kalshi = c;
  kalshi.platform = "kalshi";
  kalshi.kalshi_host = exchange.base_url();
  kalshi.effective_roundtrip_cost = 0.035;
  SharedConfig kalshi_config(kalshi);
  KalshiMarketScanner scanner(kalshi_config);
  // The Kalshi fetch yields markets but an empty raw list, which is what the two assertions below
  // check.
  const MarketScan scan = scanner.fetch(80);
  ASSERT_FALSE(scan.markets.empty());
  EXPECT_TRUE(scan.raw.empty());
  SignalEngine kalshi_engine(kalshi_config);
  LogCapture log;
  // With an empty raw list the scan has nothing to group, so no [arb] line may appear.
  kalshi_engine.prepare(scan.raw);
  EXPECT_FALSE(log.contains("[arb]")) << log.dump();
}

}  // namespace
}  // namespace quorvane::polymarket
