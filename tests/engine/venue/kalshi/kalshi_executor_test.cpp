/*
 * Tests the exchange order executor and the pure helpers beneath it. Those helpers turn a trade
 * intent into an order body and read order replies, fills, positions, settlements, prices and
 * order books; a health tracker counts failed order calls. The fixture runs a KalshiOrderExecutor
 * against an in-process FakeExchange, whose URL goes into both the client and the shared config.
 * The executor's sleeper only records each requested pause, so no test waits in real time. Each
 * test sets the fake's order behaviour, injected failures or page size, then checks the requests
 * the fake saw, the fills returned, the captured log lines and the health snapshot.
 */
#include "engine/venue/kalshi/kalshi_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_orders.h"
#include "engine/venue/order_health_tracker.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/engine_process.h"
#include "tests/support/log_capture.h"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::FakeExchange;
using testing::FakeOrderBehaviour;
using testing::LogCapture;
using testing::SignatureCheck;
using testing::test_rsa_key;

constexpr const char* kKeyId = "exec-test-key-4b1d";

Signal signal_for(const std::string& ticker, const std::string& side, double entry,
                  const std::string& question = "Boston Celtics at New York Knicks: who wins?") {
  Signal s;
  s.market.condition_id = ticker;
  s.market.question = question;
  s.market.token_id_yes = ticker + "|YES";
  s.market.token_id_no = ticker + "|NO";
  s.market.yes_price = 0.55;
  s.market.no_price = 0.46;
  s.side = side;
  s.edge = 0.0312;
  s.entry_price = entry;
  s.source = "sports_live";
  return s;
}

// Cost is shares times entry, e.g. 10 shares at 0.40 cost 4.00, which is the base for the P&L
// figures the sell log lines are checked against.
Position position_for(const std::string& ticker, const std::string& side, double shares,
                      double entry) {
  Position p;
  p.market_id = ticker;
  p.question = "Toronto at Montreal";
  p.token_id = ticker + "|" + side;
  p.side = side;
  p.shares = shares;
  p.entry_price = entry;
  p.cost = shares * entry;
  return p;
}

// ---- pure formats ----------------------------------------------------------------------

TEST(KalshiOrders, IntentsTranslateToTheYesLegCrossingByACent) {
  // Every intent becomes an order on the YES leg, crossing the spread by one cent. A YES buy at
  // 0.55 bids 0.56 and a YES sell at 0.40 asks 0.39. A NO buy at 0.30 asks 1 - 0.30 - 0.01 = 0.69
  // on YES, and a NO sell at 0.40 bids 1 - 0.40 + 0.01 = 0.61. The 1.50 and 0.0 rows (0.99 and
  // 0.98) fit the price being held within 0.01 to 0.99 both before and after the cent is applied.
  struct Case {
    const char* side;
    bool buy;
    double price;
    const char* book_side;
    const char* price_text;
  } cases[] = {
      {"YES", true, 0.55, "bid", "0.56"},  {"NO", true, 0.30, "ask", "0.69"},
      {"NO", false, 0.40, "bid", "0.61"},  {"YES", false, 0.40, "ask", "0.39"},
      {"YES", true, 0.99, "bid", "0.99"},   // held at the top
      {"YES", false, 0.01, "ask", "0.01"},  // held at the bottom
      {"YES", true, 1.50, "bid", "0.99"},  {"NO", true, 0.0, "ask", "0.98"},
      {"no", true, 0.30, "ask", "0.69"},  // anything but "YES" is NO
  };
  // The price is checked through the built body rather than the terms, so the text formatting (two
  // decimals) is covered as well as the arithmetic.
  for (const Case& c : cases) {
    const KalshiOrderTerms t = kalshi_order_terms(c.side, c.buy, c.price);
    const json body = kalshi_order_body("T", "id", t, 1);
    EXPECT_EQ(t.book_side, c.book_side) << c.side << " " << c.price;
    EXPECT_EQ(body["price"], c.price_text) << c.side << " " << c.price;
  }
}

// Comparing the dumped string rather than parsed fields pins the key order as well as the values;
// count and price travel as strings, not numbers.
TEST(KalshiOrders, OrderBodyKeysInOrder) {
  const auto body =
      kalshi_order_body("KXNBAGAME-26MAR01BOSNYK-BOS", "8c35ecb3-328f-4f52-8c7c-0f4b9862f8d1",
                        kalshi_order_terms("YES", true, 0.55), 18);
  EXPECT_EQ(body.dump(), R"({"ticker":"KXNBAGAME-26MAR01BOSNYK-BOS",)"
                         R"("client_order_id":"8c35ecb3-328f-4f52-8c7c-0f4b9862f8d1","side":"bid",)"
                         R"("count":"18","price":"0.56","time_in_force":"immediate_or_cancel",)"
                         R"("self_trade_prevention_type":"taker_at_cross"})");
}

TEST(KalshiOrders, ReadsWhatAnOrderReplyFilled) {
  // read_order_fill accepts counts as strings or numbers and truncates, so 7.9 gives 7 and
  // unreadable text gives 0. With nested set it reads from the "order" object; without it, a
  // nested reply yields nothing. An average price given as a bare number (56) is not taken as
  // dollars and is dropped.
  struct Case {
    json reply;
    bool nested;
    long long filled;
    std::string id;
    std::optional<double> average;
  } cases[] = {
      {{{"fill_count", "4.00"}, {"order_id", "o-1"}}, false, 4, "o-1", std::nullopt},
      {{{"fill_count", 7.9}, {"average_fill_price", "0.5600"}}, false, 7, "", 0.56},
      {{{"fill_count", "none"}}, false, 0, "", std::nullopt},
      {json::object(), false, 0, "", std::nullopt},
      {{{"order", {{"fill_count", "3.00"}, {"order_id", "o-2"}}}}, true, 3, "o-2", std::nullopt},
      {{{"order", {{"fill_count", "3.00"}}}}, false, 0, "", std::nullopt},
      {{{"fill_count", "2"}, {"average_fill_price", 56}},
       false,
       2,
       "",
       std::nullopt},  // not dollars
  };
  // Each row is dumped into the failure message so a broken case shows which reply it came from.
  for (const Case& c : cases) {
    const KalshiOrderFill fill = read_order_fill(c.reply, c.nested);
    EXPECT_EQ(fill.filled, c.filled) << c.reply.dump();
    EXPECT_EQ(fill.order_id, c.id) << c.reply.dump();
    EXPECT_EQ(fill.average_price, c.average) << c.reply.dump();
  }
  // The raw price text is kept beside the parsed value, so logs can print "0.5600" exactly as the
  // exchange sent it.
  EXPECT_EQ(read_order_fill({{"average_fill_price", "0.5600"}}, false).average_price_text,
            "0.5600");
}

// Buying YES and selling NO are one trade on the exchange: a fill says which
// side it made the account long, in the newest words first.
TEST(KalshiOrders, AFillSaysWhichSideItMadeTheAccountLong) {
  // Rows are listed from newest field to oldest. outcome_side wins outright, then book_side (a bid
  // makes the holder long YES, an ask long NO), then action and side together, where selling one
  // side counts as long the other. An action other than buy or sell, or no field at all, leaves
  // long_side empty, but the row still parses.
  struct Case {
    json row;
    const char* long_side;  // "" when the row does not say
  } cases[] = {
      {{{"outcome_side", "no"}, {"book_side", "bid"}, {"action", "buy"}, {"side", "yes"}}, "NO"},
      {{{"book_side", "bid"}, {"action", "sell"}, {"side", "yes"}}, "YES"},
      {{{"book_side", "ask"}}, "NO"},
      {{{"action", "buy"}, {"side", "yes"}}, "YES"},
      {{{"action", "sell"}, {"side", "no"}}, "YES"},
      {{{"action", "buy"}, {"side", "no"}}, "NO"},
      {{{"action", "sell"}, {"side", "yes"}}, "NO"},
      {{{"action", "hold"}, {"side", "yes"}}, ""},
      {json::object(), ""},
  };
  for (Case& c : cases) {
    // Adding a count to every row makes each one a valid fill, so the assertion below tests only
    // the side reading and never a rejected row.
    c.row["count_fp"] = "2.00";
    const auto fill = read_fill_row(c.row, "YES");
    ASSERT_TRUE(fill) << c.row.dump();
    EXPECT_EQ(fill->long_side, c.long_side) << c.row.dump();
  }
  // The ISO created_time is preferred over the numeric ts field and keeps its fractional half
  // second. Without created_time the numeric ts is used, and with neither the time is 0.
  const auto timed =
      read_fill_row({{"count", 3}, {"created_time", "2026-03-01T12:00:00.5Z"}, {"ts", 1}}, "NO");
  ASSERT_TRUE(timed);
  EXPECT_DOUBLE_EQ(timed->ts, 1772366400.5);
  EXPECT_DOUBLE_EQ(read_fill_row({{"count", 3}, {"ts", 1772366400}}, "NO")->ts, 1772366400.0);
  EXPECT_DOUBLE_EQ(read_fill_row({{"count", 3}}, "NO")->ts, 0.0);
}

// The table fixes the split between the two kinds. 401 and 410 are fatal, with the text cut to 160
// characters. 429 is transient, with the text cut to 120 and labelled rate-limited. 5xx is
// transient, labelled server error. 409 is transient, with the bare text. A transport error is
// transient, cut to 160.
TEST(KalshiOrders, ClassifiesOrderFailures) {
  const std::string long_text(300, 'x');
  struct Case {
    std::exception_ptr error;
    std::string kind;
    std::string message;
  } cases[] = {
      {std::make_exception_ptr(KalshiHttpError(401, "", "Kalshi POST /o -> 401")), "fatal",
       "HTTP 401: Kalshi POST /o -> 401"},
      {std::make_exception_ptr(KalshiHttpError(410, "", long_text)), "fatal",
       "HTTP 410: " + long_text.substr(0, 160)},
      {std::make_exception_ptr(KalshiHttpError(429, "", long_text)), "transient",
       "HTTP 429 rate-limited: " + long_text.substr(0, 120)},
      {std::make_exception_ptr(KalshiHttpError(503, "", "busy")), "transient",
       "HTTP 503 server error: busy"},
      {std::make_exception_ptr(KalshiHttpError(409, "", "conflict")), "transient", "conflict"},
      {std::make_exception_ptr(KalshiTransportError(long_text)), "transient",
       long_text.substr(0, 160)},
  };
  for (const Case& c : cases) {
    try {
      // Rethrowing inside the loop lets each stored exception reach classify_order_error through a
      // plain std::exception reference, the way a real caller catches it.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      const KalshiOrderError classed = classify_order_error(e);
      EXPECT_EQ(classed.kind, c.kind) << e.what();
      EXPECT_EQ(classed.message, c.message);
    }
  }
}

// The threshold depends on the kind of the latest failure: two in a row when it is fatal, eight
// when it is transient. One success clears the run and records its time.
TEST(OrderHealth, TurnsUnhealthyAfterTwoFatalOrEightTransientFailures) {
  OrderHealthTracker health;
  health.record_failure("fatal", "HTTP 401: no", 10.0);
  EXPECT_TRUE(health.snapshot().healthy);
  health.record_failure("fatal", "HTTP 401: no", 11.0);
  OrderHealth h = health.snapshot();
  EXPECT_FALSE(h.healthy);
  EXPECT_EQ(h.consecutive_failures, 2);
  EXPECT_EQ(h.last_error, "HTTP 401: no");
  EXPECT_EQ(h.last_error_kind, "fatal");
  EXPECT_EQ(h.last_error_ts, 11.0);

  health.record_success(12.0);  // one success restores it
  h = health.snapshot();
  EXPECT_TRUE(h.healthy);
  EXPECT_EQ(h.consecutive_failures, 0);
  EXPECT_EQ(h.last_success_ts, 12.0);

  // Healthy for the first seven transient failures; the eighth, at time 28.0, flips it.
  for (int i = 1; i <= 8; ++i) {
    health.record_failure("transient", "HTTP 500 server error: x", 20.0 + i);
    EXPECT_EQ(health.snapshot().healthy, i < 8) << i;
  }
  // reset clears the failure run and last error but keeps last_success_ts, so a reset tracker
  // still knows when an order last worked.
  health.reset();
  h = health.snapshot();
  EXPECT_TRUE(h.healthy);
  EXPECT_EQ(h.consecutive_failures, 0);
  EXPECT_TRUE(h.last_error.empty());
  EXPECT_FALSE(h.last_error_ts);
  EXPECT_EQ(h.last_success_ts, 12.0);  // kept

  // Both kinds count in one run; the latest kind picks the threshold.
  health.record_failure("transient", "t", 30.0);
  // The run counts 2 after one transient and one fatal failure. Since the latest is fatal, its
  // threshold of 2 applies and the tracker turns unhealthy.
  health.record_failure("fatal", "f", 31.0);
  EXPECT_FALSE(health.snapshot().healthy);
}

TEST(KalshiAccountRows, PositionsAndSettlements) {
  // A negative position_fp means NO: -3.00 gives 3 NO shares, cost 1.20 and average 1.20 / 3 =
  // 0.40. When position_fp is zero, the integer position and exposure in cents are used instead
  // (250 cents gives 2.50, so 0.50 each). Fractional counts round half to even, so 2.50 gives 2
  // and 3.5 gives 4. A count that rounds to zero, or that is missing, yields no position.
  struct Case {
    json row;
    std::optional<ExchangePosition> expected;
  } cases[] = {
      {{{"ticker", "A"}, {"position_fp", "-3.00"}, {"market_exposure_dollars", "1.2000"}},
       ExchangePosition{"A", "NO", 3, 0.4, 1.2}},
      {{{"ticker", "B"}, {"position_fp", "0.00"}, {"position", 5}, {"market_exposure", 250}},
       ExchangePosition{"B", "YES", 5, 0.5, 2.5}},
      {{{"ticker", "C"}, {"position_fp", "2.50"}, {"total_traded_dollars", "1.0"}},
       ExchangePosition{"C", "YES", 2, 0.5, 1.0}},  // halves round to even
      {{{"ticker", "D"}, {"position_fp", "3.5"}, {"market_exposure_dollars", "x"}},
       ExchangePosition{"D", "YES", 4, 0.0, 0.0}},
      {{{"ticker", "E"}, {"position_fp", "0.4"}}, std::nullopt},  // rounds to nothing
      {{{"ticker", "F"}, {"position_fp", "0.00"}}, std::nullopt},
      {{{"position", "n/a"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto p = read_position_row(c.row);
    ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.row.dump();
    if (!p) continue;
    EXPECT_EQ(p->ticker, c.expected->ticker);
    EXPECT_EQ(p->side, c.expected->side);
    EXPECT_EQ(p->shares, c.expected->shares);
    EXPECT_DOUBLE_EQ(p->cost, c.expected->cost);
    EXPECT_DOUBLE_EQ(p->avg_price, c.expected->avg_price);
  }

  // Settlement results come back lowercased, the ticker may come from market_ticker, and only yes,
  // no or void results count; a row without a ticker is dropped.
  EXPECT_EQ(read_settlement_row({{"ticker", "A"}, {"market_result", "YES"}})->market_result, "yes");
  EXPECT_EQ(read_settlement_row({{"market_ticker", "B"}, {"result", "void"}})->ticker, "B");
  EXPECT_FALSE(read_settlement_row({{"ticker", "C"}, {"market_result", "scalar"}}));
  EXPECT_FALSE(read_settlement_row({{"market_result", "no"}}));
}

TEST(KalshiMarketReads, LivePriceReadsDollarsFirstAndNeverTheYesLastForNo) {
  // Dollar fields are read before cent fields, and a zero ask falls back to the last price. A NO
  // price comes from the NO ask or from 1 minus the YES last price (0.60 gives 0.40, 75 cents
  // gives 0.25), never from the YES ask, so a market with only a YES ask has no NO price.
  struct Case {
    json market;
    const char* side;
    std::optional<double> price;
  } cases[] = {
      {{{"yes_ask_dollars", "0.6100"}, {"last_price_dollars", "0.6000"}}, "YES", 0.61},
      {{{"yes_ask_dollars", "0.0000"}, {"last_price_dollars", "0.6000"}}, "YES", 0.60},
      {{{"yes_ask", 61}}, "YES", 0.61},  // cents still read
      {{{"no_ask_dollars", "0.4100"}}, "NO", 0.41},
      {{{"last_price_dollars", "0.6000"}}, "NO", 0.40},  // 1 - the YES last price
      {{{"last_price", 75}}, "NO", 0.25},
      {{{"yes_ask_dollars", "0.6100"}}, "NO", std::nullopt},
      {json::object(), "YES", std::nullopt},
  };
  // Each row is run both wrapped in a "market" object and bare, since replies may take either
  // shape.
  for (const Case& c : cases) {
    EXPECT_EQ(read_live_price({{"market", c.market}}, c.side), c.price) << c.market.dump();
    EXPECT_EQ(read_live_price(c.market, c.side), c.price) << "bare " << c.market.dump();
  }
}

TEST(KalshiMarketReads, PublicResult) {
  // Results are lowercased; an empty result falls back to market_result. Voided, cancelled and
  // canceled all become "void"; no result, or any other value, means the market has not settled.
  struct Case {
    json market;
    std::optional<std::string> result;
  } cases[] = {
      {{{"result", "yes"}}, "yes"},
      {{{"result", "NO"}}, "no"},
      {{{"result", ""}, {"market_result", "voided"}}, "void"},
      {{{"result", "cancelled"}}, "void"},
      {{{"result", "canceled"}}, "void"},
      {{{"result", ""}, {"status", "open"}}, std::nullopt},
      {{{"result", "scalar"}}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_public_result({{"market", c.market}}), c.result) << c.market.dump();
}

TEST(KalshiOrderBook, FillableDepthTakesTheOppositeBids) {
  // NO bids at 0.40, 0.45, 0.30: a YES buyer paying up to 0.60 meets those at 0.40 or more.
  const json cents = {
      {"orderbook", {{"yes", {{38, 4}, {41, 6}}}, {"no", {{40, 5}, {45, 7}, {30, 9}}}}}};
  const auto book = read_order_book(cents);
  ASSERT_TRUE(book);
  EXPECT_EQ(fillable_depth(*book, "YES", 0.60), 12);
  EXPECT_EQ(fillable_depth(*book, "NO", 0.60), 6);
  EXPECT_EQ(fillable_depth(*book, "YES", 0.50), 0);

  // Dollar books hold string pairs; malformed rows are skipped and fractional sizes truncate, so
  // the one good YES bid (0.40 with 5.70) gives 5 to a NO buyer at 0.60.
  const json dollars = {{"orderbook_fp",
                         {{"yes_dollars", {{"0.4000", "5.70"}, {"bad"}, {"0.5", "x"}}},
                          {"no_dollars", json::array()}}}};
  EXPECT_EQ(fillable_depth(*read_order_book(dollars), "NO", 0.60), 5);
  // A book that is not an object, or one with no book at all, reads as nothing rather than as
  // empty.
  EXPECT_FALSE(read_order_book({{"orderbook", "closed"}}));
  EXPECT_FALSE(read_order_book(json::object()));

  // The exchange's documented example: NO bids at 0.44, 0.45 and 0.56 reach a YES buyer at 0.60.
  const auto example =
      read_order_book(json::parse(testing::read_fixture("kalshi/orderbook_fp_docs_example.json")));
  ASSERT_TRUE(example);
  EXPECT_EQ(example->no.size(), 10u);
  // The expected totals are the sizes of the fixture's opposite-side bids that sit at or above 1 -
  // 0.60, added per level.
  EXPECT_EQ(fillable_depth(*example, "YES", 0.60), 29 + 20 + 17);
  EXPECT_EQ(fillable_depth(*example, "NO", 0.60), 10 + 13);
}

TEST(KalshiOrders, TokenIds) {
  // The split is at the last bar, so a ticker may itself hold bars. The side is uppercased, and a
  // token without a bar is taken as YES.
  EXPECT_EQ(split_token_id("KX-1|YES"), (std::pair<std::string, std::string>{"KX-1", "YES"}));
  EXPECT_EQ(split_token_id("KX|A|no"), (std::pair<std::string, std::string>{"KX|A", "NO"}));
  EXPECT_EQ(split_token_id("KX-1"), (std::pair<std::string, std::string>{"KX-1", "YES"}));
}

// ---- the executor against the fake exchange ---------------------------------------------

void no_gate_sleep(double) {}

// Fixture around one FakeExchange. Executors built here point both client and config at the fake,
// and hand the executor a sleeper that records each pause under a lock, because some tests call
// the executor from several threads.
class KalshiExecutorTest : public ::testing::Test {
 protected:
  // The read gate and test-hook sleeper are global, so each test starts from a fresh gate with a
  // sleeper that returns at once.
  void SetUp() override {
    kalshi_test_hooks::reset_read_gate();
    kalshi_test_hooks::set_sleeper(no_gate_sleep);
    fake_.set_public_key(test_rsa_key().public_pem, kKeyId);
  }
  // Undoes the global hooks and the credential source, so one test's sleeper or stored credentials
  // cannot leak into the next.
  void TearDown() override {
    kalshi_test_hooks::set_sleeper(nullptr);
    kalshi_test_hooks::reset_read_gate();
    set_kalshi_credential_source(nullptr);
  }

  // A client with key id and private key signs its requests, which puts the executor in live mode.
  std::shared_ptr<KalshiClient> live_client() {
    return std::make_shared<KalshiClient>(kKeyId, test_rsa_key().private_pem, fake_.base_url());
  }
  // A client without credentials leaves the executor in paper mode, where orders are simulated and
  // nothing is sent.
  std::shared_ptr<KalshiClient> paper_client() {
    return std::make_shared<KalshiClient>(std::nullopt, std::nullopt, fake_.base_url());
  }
  // Sets the config host to the fake before constructing, so the executor and its client agree on
  // where to send requests.
  std::unique_ptr<KalshiOrderExecutor> executor(std::shared_ptr<KalshiClient> client) {
    config_.update([&](Config& c) { c.kalshi_host = fake_.base_url(); });
    return std::make_unique<KalshiOrderExecutor>(config_, std::move(client), [this](double s) {
      std::lock_guard guard(sleeps_lock_);
      sleeps_.push_back(s);
    });
  }
  // Returns a copy taken under the lock, so a caller can inspect it while worker threads keep
  // appending.
  std::vector<double> sleeps() {
    std::lock_guard guard(sleeps_lock_);
    return sleeps_;
  }

  FakeExchange fake_;
  SharedConfig config_;
  std::mutex sleeps_lock_;
  std::vector<double> sleeps_;
};

TEST_F(KalshiExecutorTest, PaperModeSimulatesAndSendsNothing) {
  LogCapture log(log_kalshi());
  auto exec = executor(paper_client());
  EXPECT_TRUE(exec->paper_mode());
  EXPECT_TRUE(log.has("KALSHI PAPER MODE — no API credentials found"));

  const auto fill = exec->buy(signal_for("KXNBAGAME-G-BOS", "YES", 0.55), 10.0);
  ASSERT_TRUE(fill);
  // rfind with position 0 returns 0 only when the string starts with the prefix, so this checks
  // the "paper-" prefix.
  EXPECT_EQ(fill->order_id.rfind("paper-", 0), 0u);
  // 10 dollars at 0.55 is 18.18 contracts, truncated to 18; the log line cuts the question to its
  // first 40 characters.
  EXPECT_EQ(fill->filled_contracts, 18);
  EXPECT_TRUE(
      log.has("[PAPER] BUY YES Boston Celtics at New York Knicks: who w @ 55.0% | $10.00 "
              "(18x) | edge:+3.12% | src:sports_live"))
      << log.dump();

  // 10 NO shares bought at 0.40 cost 4.00 and sell at 0.50 for 5.00: P&L +1.00, which is 25% of
  // cost.
  const SellFill sold = exec->sell(position_for("KXNHLGAME-G-TOR", "NO", 10, 0.40), 0.50);
  EXPECT_TRUE(sold.sold);
  EXPECT_EQ(sold.filled_contracts, 10);
  EXPECT_TRUE(log.has("[PAPER] SELL NO Toronto at Montreal @ 50.0% | P&L: $+1.00 (+25.0%)"))
      << log.dump();

  // In paper mode, account and price reads return nothing, and the fake records no request of any
  // kind.
  EXPECT_FALSE(exec->get_live_price("KXNHLGAME-G-TOR|NO"));
  EXPECT_FALSE(exec->get_cash());
  EXPECT_FALSE(exec->get_positions());
  EXPECT_FALSE(exec->get_settlements(0));
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(fake_.orders().empty());
}

TEST_F(KalshiExecutorTest, LiveBuySendsASignedOrderAndBooksTheFill) {
  LogCapture log(log_kalshi());
  auto exec = executor(live_client());
  EXPECT_FALSE(exec->paper_mode());
  EXPECT_TRUE(log.has("LIVE TRADING MODE — connected to Kalshi"));

  // Same 10 dollars at 0.55 as on paper: 18 contracts, bid at 0.56. The fake numbers its order ids
  // from one.
  const auto fill = exec->buy(signal_for("KXNBAGAME-26MAR01BOSNYK-BOS", "YES", 0.55), 10.0);
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->filled_contracts, 18);
  EXPECT_EQ(fill->order_id, "fake-order-000001");

  const auto orders = fake_.requests("/portfolio/events/orders");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].signature, SignatureCheck::kValid);
  const json body = orders[0].json_body();
  // The client order id must be a version 4 UUID: the version digit is 4 and the variant digit is
  // one of 8, 9, a or b.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(body["client_order_id"].get<std::string>(), uuid_v4)) << body;
  // The id is copied from the sent body, so the rest of the raw body can be compared byte for
  // byte, key order included.
  EXPECT_EQ(
      orders[0].body,
      R"({"ticker":"KXNBAGAME-26MAR01BOSNYK-BOS","client_order_id":")" +
          body["client_order_id"].get<std::string>() +
          R"(","side":"bid","count":"18","price":"0.56","time_in_force":"immediate_or_cancel",)"
          R"("self_trade_prevention_type":"taker_at_cross"})");
  EXPECT_EQ(orders[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(
      log.has("[LIVE] BUY YES Boston Celtics at New York Knicks: who w @ 55.0% | $10.00 "
              "(filled 18/18x) | order:fake-order-0"))
      << log.dump();
  EXPECT_TRUE(exec->order_health().healthy);
  EXPECT_TRUE(exec->order_health().last_success_ts);

  // Two orders never share a client order id.
  exec->buy(signal_for("KXNBAGAME-26MAR01BOSNYK-BOS", "YES", 0.55), 10.0);
  // A second identical buy must carry a new client order id, or the exchange could treat it as a
  // repeat of the first.
  const auto both = fake_.orders();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0]["client_order_id"], both[1]["client_order_id"]);
}

TEST_F(KalshiExecutorTest, BuyCountsAndPrices) {
  auto exec = executor(live_client());
  // Count is dollars over entry, truncated, but never below one: 0.30 / 0.55 gives 0, raised to 1.
  // An entry of 0 falls back to the market's NO price 0.46: 10 / 0.46 = 21.7 gives 21, at an ask
  // of 1 - 0.46 - 0.01 = 0.53. NO at 0.30: 10 / 0.30 gives 33, at an ask of 0.69.
  struct Case {
    const char* side;
    double entry;
    double dollars;
    const char* count;
    const char* price;
    const char* book_side;
  } cases[] = {
      {"YES", 0.55, 0.30, "1", "0.56", "bid"},  // at least one contract
      {"NO", 0.0, 10.0, "21", "0.53", "ask"},   // entry 0: the market's NO price 0.46
      {"NO", 0.30, 10.0, "33", "0.69", "ask"},
  };
  for (const Case& c : cases) {
    // Requests are cleared per case so orders() holds only this case's order.
    fake_.clear_requests();
    ASSERT_TRUE(exec->buy(signal_for("KXT-1", c.side, c.entry), c.dollars));
    const auto orders = fake_.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["count"], c.count) << c.side << c.entry;
    EXPECT_EQ(orders[0]["price"], c.price) << c.side << c.entry;
    EXPECT_EQ(orders[0]["side"], c.book_side) << c.side << c.entry;
  }
}

TEST_F(KalshiExecutorTest, BuyBooksOnlyWhatFilled) {
  auto exec = executor(live_client());
  const Signal signal = signal_for("KXNBAGAME-G-BOS", "YES", 0.55);
  struct Case {
    FakeOrderBehaviour::Fill fill;
    int partial;
    std::optional<std::string> average;
    bool nested;
    std::optional<double> filled;  // nothing: the buy returns nothing
    std::optional<double> average_price;
    std::string log_line;
  } cases[] = {
      {FakeOrderBehaviour::Fill::kNone, 0, std::nullopt, false, std::nullopt, std::nullopt,
       "[LIVE] BUY YES Boston Celtics at New York Knicks: who w did not fill (IOC, 0 contracts) "
       "— skipping"},
      {FakeOrderBehaviour::Fill::kPartial, 7, "0.5600", false, 7.0, 0.56,
       "[LIVE] BUY YES Boston Celtics at New York Knicks: who w @ 55.0% | $10.00 "
       "(filled 7/18x @ 0.5600) | order:fake-order-"},
      {FakeOrderBehaviour::Fill::kFull, 0, std::nullopt, true, 18.0, std::nullopt,
       "[LIVE] BUY YES Boston Celtics at New York Knicks: who w @ 55.0% | $10.00 "
       "(filled 18/18x) | order:fake-order-"},
  };
  // A new behaviour and log capture per case. A zero fill returns no fill, but the call still
  // counts as a success, so health stays clean in all three cases.
  for (const Case& c : cases) {
    FakeOrderBehaviour behaviour;
    behaviour.fill = c.fill;
    behaviour.partial_count = c.partial;
    behaviour.average_fill_price = c.average;
    behaviour.nested = c.nested;
    fake_.set_order_behaviour(behaviour);
    LogCapture log(log_kalshi());
    const auto fill = exec->buy(signal, 10.0);
    ASSERT_EQ(fill.has_value(), c.filled.has_value()) << c.log_line;
    if (fill) {
      EXPECT_EQ(fill->filled_contracts, *c.filled);
      EXPECT_EQ(fill->average_price, c.average_price);
    }
    EXPECT_EQ(log.count_containing(c.log_line), 1) << log.dump();
    // Filled or not, the order call itself succeeded.
    EXPECT_TRUE(exec->order_health().healthy);
    EXPECT_EQ(exec->order_health().consecutive_failures, 0);
  }
}

// Baseline is 5 contracts. The POST fails with 504, but the fake applies the fill anyway. 5
// dollars at 0.50 is 10 contracts, so the position grows to 15, and the growth is claimed as a
// fill under a "recovered-" id.
TEST_F(KalshiExecutorTest, FailedBuyIsRecoveredWhenThePositionGrewFromItsBaseline) {
  fake_.set_positions(json::array(
      {{{"ticker", "KXT-1"}, {"position_fp", "5.00"}, {"market_exposure_dollars", "2.5000"}}}));
  FakeOrderBehaviour behaviour;
  behaviour.fail_count = 1;
  behaviour.error_status = 504;
  behaviour.update_positions = true;
  behaviour.fill_despite_error = true;
  fake_.set_order_behaviour(behaviour);

  LogCapture log(log_kalshi());
  auto exec = executor(live_client());
  const auto fill = exec->buy(signal_for("KXT-1", "YES", 0.50), 5.0);  // 10 contracts
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->order_id.rfind("recovered-", 0), 0u);
  EXPECT_EQ(fill->filled_contracts, 10);
  // A single 2-second pause comes between the failed POST and the second positions read, so the
  // fill has time to land before the check.
  EXPECT_EQ(sleeps(), std::vector<double>{2.0});
  // Two positions reads: the baseline before the order and the check after the failure.
  EXPECT_EQ(fake_.request_count("/portfolio/positions"), 2);
  EXPECT_TRUE(log.has("[LIVE] BUY recovered despite POST error: YES KXT-1 grew 5→15 contracts"))
      << log.dump();
  EXPECT_EQ(log.count_containing("; checking if fill landed"), 1);
  EXPECT_TRUE(exec->order_health().healthy);
  EXPECT_EQ(exec->order_health().consecutive_failures, 0);
}

// With no growth, nothing is claimed, yet both the baseline and the check read happen.
TEST_F(KalshiExecutorTest, FailedBuyClaimsNothingWithoutGrowthOrWithoutBaseline) {
  auto exec = executor(live_client());
  FakeOrderBehaviour behaviour;
  behaviour.fail_count = 1;
  behaviour.error_status = 500;
  fake_.set_order_behaviour(behaviour);
  EXPECT_FALSE(exec->buy(signal_for("KXT-1", "YES", 0.50), 5.0));  // no growth
  EXPECT_EQ(fake_.request_count("/portfolio/positions"), 2);

  // The positions read before the order fails: no baseline, so a fill that
  // landed is not claimed (reconcile adopts it later).
  fake_.clear_requests();
  // The baseline read fails, so the executor never rechecks, even though the fake fills the order:
  // only one positions request and one order POST are seen.
  fake_.fail_next("/portfolio/positions", 1, 500);
  behaviour.update_positions = true;
  behaviour.fill_despite_error = true;
  fake_.set_order_behaviour(behaviour);
  LogCapture log(log_kalshi());
  EXPECT_FALSE(exec->buy(signal_for("KXT-1", "YES", 0.50), 5.0));
  EXPECT_EQ(fake_.request_count("/portfolio/positions"), 1);
  EXPECT_EQ(fake_.request_count("/portfolio/events/orders"), 1);
  EXPECT_EQ(log.count_containing("no position baseline"), 1) << log.dump();
  // Two transient failures in a run, one from each failed buy, which is still below the transient
  // threshold.
  EXPECT_EQ(exec->order_health().consecutive_failures, 2);
  EXPECT_EQ(exec->order_health().last_error_kind, "transient");
}

// A sell that fills fully or partly returns the count, but only a full fill sets sold; the held
// position is not changed by the executor.
TEST_F(KalshiExecutorTest, SellReportsPartialFillsAndLeavesThePositionToTheCaller) {
  auto exec = executor(live_client());
  const Position held = position_for("KXNHLGAME-G-TOR", "YES", 10, 0.40);
  struct Case {
    FakeOrderBehaviour::Fill fill;
    int partial;
    bool nested;
    bool sold;
    double filled;
    std::string log_line;
  } cases[] = {
      {FakeOrderBehaviour::Fill::kPartial, 4, true, false, 4,
       "[LIVE] SELL YES Toronto at Montreal @ 50.0% PARTIAL fill (4/10) — holding remaining 6x, "
       "will retry"},
      {FakeOrderBehaviour::Fill::kNone, 0, false, false, 0,
       "[LIVE] SELL YES Toronto at Montreal @ 50.0% did not fill (IOC, 0/10) — holding position, "
       "will retry"},
      {FakeOrderBehaviour::Fill::kFull, 0, false, true, 10,
       "[LIVE] SELL YES Toronto at Montreal @ 50.0% | P&L: $+1.00 (filled 10/10x)"},
  };
  for (const Case& c : cases) {
    FakeOrderBehaviour behaviour;
    behaviour.fill = c.fill;
    behaviour.partial_count = c.partial;
    behaviour.nested = c.nested;
    fake_.set_order_behaviour(behaviour);
    LogCapture log(log_kalshi());
    const SellFill fill = exec->sell(held, 0.50);
    EXPECT_EQ(fill.sold, c.sold) << c.log_line;
    EXPECT_EQ(fill.filled_contracts, c.filled) << c.log_line;
    EXPECT_TRUE(log.has(c.log_line)) << log.dump();
  }
  EXPECT_EQ(held.shares, 10);
  const auto orders = fake_.orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0]["ticker"], "KXNHLGAME-G-TOR");
  EXPECT_EQ(orders[0]["side"], "ask");
  // A YES sell at 0.50 asks one cent lower on the YES leg; all 10 contracts are offered.
  EXPECT_EQ(orders[0]["price"], "0.49");
  EXPECT_EQ(orders[0]["count"], "10");
}

// A sell whose reply was lost is found again by its client order id: among
// the market's orders, then its fills for the price of the position's side.
TEST_F(KalshiExecutorTest, ASellIsFoundAgainByItsClientOrderId) {
  // sell_as lets the test choose the client order id, so order_outcome can look the sell up by it
  // afterwards.
  auto exec = executor(live_client());
  ASSERT_TRUE(exec->offers(VenueOp::kOrderLookup));
  // Taken before any sell, so every order falls inside the lookup window.
  const double sent = now_seconds();
  using Fill = FakeOrderBehaviour::Fill;
  struct Case {
    const char* side;
    double at;  // the sell's price
    Fill fill;
    int partial;
    double filled;
    std::optional<double> price;  // per contract of the side sold, from its fills
  } cases[] = {
      {"YES", 0.50, Fill::kFull, 0, 10, 0.49},  // an ask at 0.49 on the YES leg
      {"NO", 0.40, Fill::kFull, 0, 10, 0.39},   // a bid at 0.61: NO gets 1 - 0.61
      {"YES", 0.50, Fill::kPartial, 4, 4, 0.49},
      {"YES", 0.50, Fill::kNone, 0, 0, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "sell-" + std::to_string(++n);
    SCOPED_TRACE(id);
    FakeOrderBehaviour behaviour;
    behaviour.fill = c.fill;
    behaviour.partial_count = c.partial;
    fake_.set_order_behaviour(behaviour);
    exec->sell_as(position_for("KXNHLGAME-G-TOR", c.side, 10, 0.40), c.at, id);
    EXPECT_EQ(fake_.orders().back()["client_order_id"], id);
    // The average comes from the fills, priced for the side sold: a NO sell at 0.40 is a YES bid
    // at 0.61, so NO receives 1 - 0.61 = 0.39. A sell with no fill has no price.
    const auto outcome = exec->order_outcome("KXNHLGAME-G-TOR", c.side, id, sent);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->found);
    EXPECT_EQ(outcome->filled_contracts, c.filled);
    ASSERT_EQ(outcome->average_price.has_value(), c.price.has_value());
    if (c.price) {
      EXPECT_NEAR(*outcome->average_price, *c.price, 1e-9);
    }
  }
  const auto orders_read = fake_.requests("/portfolio/orders").back();
  EXPECT_EQ(orders_read.param("ticker"), "KXNHLGAME-G-TOR");
  // The orders read starts 60 seconds before the floored send time, to allow for clock skew
  // between the executor and the exchange.
  EXPECT_EQ(orders_read.param("min_ts"),
            std::to_string(static_cast<long long>(std::floor(sent)) - 60));
  EXPECT_EQ(orders_read.signature, SignatureCheck::kValid);
  EXPECT_TRUE(fake_.requests("/portfolio/fills").back().param("order_id"));

  // An order the exchange never received; a read that fails; paper.
  const auto unknown = exec->order_outcome("KXNHLGAME-G-TOR", "YES", "never-sent", sent);
  // An id the exchange never saw is a found=false answer with zero fills, which is distinct from a
  // failed read.
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->found);
  EXPECT_EQ(unknown->filled_contracts, 0);
  // A failed read gives no answer at all and logs the ticker and id.
  fake_.fail_next("/portfolio/orders", 1, 500);
  LogCapture log(log_kalshi());
  EXPECT_FALSE(exec->order_outcome("KXNHLGAME-G-TOR", "YES", "sell-1", sent));
  EXPECT_TRUE(log.contains("Kalshi order lookup failed for KXNHLGAME-G-TOR sell-1: "))
      << log.dump();
  // The count is taken first, so the paper executor can be shown to send no orders read.
  const int reads = fake_.request_count("/portfolio/orders");
  EXPECT_FALSE(executor(paper_client())->order_outcome("KXNHLGAME-G-TOR", "YES", "sell-1", sent));
  EXPECT_EQ(fake_.request_count("/portfolio/orders"), reads);
}

// A market's fills since a time, oldest first, as the holder of one side
// sees them: for a NO holder its buy of NO is a buy, its sale of NO (a buy of
// YES on the exchange's YES leg) a sale; a YES holder sees the same fills the
// other way round, each at the price of YES.
TEST_F(KalshiExecutorTest, AMarketsFillsAreReadAsTheHolderOfASideSeesThem) {
  // Fills are returned oldest first and filtered to one ticker; the buy on the other market must
  // not appear.
  auto exec = executor(live_client());
  ASSERT_TRUE(exec->offers(VenueOp::kMarketFills));
  const std::string ticker = "KXNHLGAME-G-TOR";
  const double since = now_seconds();
  // 4 dollars at 0.40 gives 10 NO contracts, sent as a YES ask at 0.59; the NO holder's price is 1
  // - 0.59 = 0.41.
  ASSERT_TRUE(exec->buy(signal_for(ticker, "NO", 0.40), 4.0));  // an ask at 0.59: NO at 0.41
  ASSERT_TRUE(exec->buy(signal_for("KXNHLGAME-G-MTL", "YES", 0.40), 4.0));  // another market
  // Selling NO at 0.60 bids YES at 1 - 0.60 + 0.01 = 0.41, so the NO holder receives 0.59.
  exec->sell_as(position_for(ticker, "NO", 10, 0.41), 0.60, "sale-1");      // a bid at 0.41
  // One fill per page forces the executor to follow the cursor across pages.
  fake_.set_page_size(1);

  struct Expected {
    bool sold;
    double price;
  };
  // The same two fills seen from each side: the NO holder bought at 0.41 then sold at 0.59. The
  // YES holder sees a sale at 0.59 then a buy at 0.41, both at the YES price.
  const std::pair<const char*, std::vector<Expected>> holders[] = {
      {"NO", {{false, 0.41}, {true, 0.59}}},
      {"YES", {{true, 0.59}, {false, 0.41}}},
  };
  for (const auto& [side, expected] : holders) {
    SCOPED_TRACE(side);
    const auto fills = exec->market_fills(ticker, side, since);
    ASSERT_TRUE(fills);
    ASSERT_EQ(fills->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*fills)[i].sold, expected[i].sold);
      EXPECT_EQ((*fills)[i].contracts, 10);
      ASSERT_TRUE((*fills)[i].price);
      EXPECT_NEAR(*(*fills)[i].price, expected[i].price, 1e-9);
      EXPECT_GE((*fills)[i].ts, std::floor(since));
    }
  }
  const auto reads = fake_.requests("/portfolio/fills");
  ASSERT_GE(reads.size(), 2u);  // a page per fill
  EXPECT_EQ(reads[0].param("ticker"), ticker);
  // Unlike the order lookup, the fills read starts at the floored since time, with no margin.
  EXPECT_EQ(reads[0].param("min_ts"), std::to_string(static_cast<long long>(std::floor(since))));
  EXPECT_EQ(reads[0].signature, SignatureCheck::kValid);
  EXPECT_TRUE(reads[1].param("cursor"));

  // A read that fails; paper.
  fake_.fail_next("/portfolio/fills", 1, 500);
  // A failed read returns nothing and logs the ticker; a paper executor sends no request at all.
  LogCapture log(log_kalshi());
  EXPECT_FALSE(exec->market_fills(ticker, "NO", since));
  EXPECT_TRUE(log.contains("Kalshi /portfolio/fills failed for " + ticker + ": ")) << log.dump();
  const int count = fake_.request_count("/portfolio/fills");
  EXPECT_FALSE(executor(paper_client())->market_fills(ticker, "NO", since));
  EXPECT_EQ(fake_.request_count("/portfolio/fills"), count);
}

// Two 400 replies in a row. The first leaves health intact, the second reaches the fatal
// threshold, and the next order, which the fake now fills, restores it.
TEST_F(KalshiExecutorTest, OrderHealthFollowsOrderCalls) {
  auto exec = executor(live_client());
  const Position held = position_for("KXT-1", "NO", 3, 0.40);
  FakeOrderBehaviour behaviour;
  behaviour.fail_count = 2;
  behaviour.error_status = 400;
  behaviour.error_body = R"({"error": {"code": "invalid_parameters", "message": "bad"}})";
  fake_.set_order_behaviour(behaviour);
  LogCapture log(log_kalshi());
  EXPECT_FALSE(exec->sell(held, 0.5).sold);
  EXPECT_TRUE(exec->order_health().healthy);
  EXPECT_FALSE(exec->sell(held, 0.5).sold);
  const OrderHealth down = exec->order_health();
  EXPECT_FALSE(down.healthy);
  EXPECT_EQ(down.consecutive_failures, 2);
  EXPECT_EQ(down.last_error_kind, "fatal");
  EXPECT_EQ(down.last_error.rfind("HTTP 400: ", 0), 0u) << down.last_error;
  EXPECT_EQ(log.count_containing("Kalshi sell failed: "), 2);

  // fail_count is spent after two orders, so this sell fills and one success clears the run.
  EXPECT_TRUE(exec->sell(held, 0.5).sold);
  EXPECT_TRUE(exec->order_health().healthy);
  EXPECT_EQ(exec->order_health().consecutive_failures, 0);
}

TEST_F(KalshiExecutorTest, MarketReadsThroughTheExchange) {
  // The NO ask is zero, so the NO price falls back to 1 - 0.60 = 0.40, while YES uses its ask of
  // 0.62.
  fake_.set_markets("KXNHLGAME", json::array({{{"ticker", "KXNHLGAME-G-TOR"},
                                               {"status", "active"},
                                               {"yes_ask_dollars", "0.6200"},
                                               {"no_ask_dollars", "0.0000"},
                                               {"last_price_dollars", "0.6000"}}}));
  fake_.set_market_result("KXNBAGAME-G-BOS", "no");
  auto exec = executor(live_client());
  EXPECT_EQ(exec->get_live_price("KXNHLGAME-G-TOR|YES"), 0.62);
  EXPECT_EQ(exec->get_live_price("KXNHLGAME-G-TOR|NO"), 0.40);
  EXPECT_FALSE(exec->get_live_price("KXMISSING|YES"));
  EXPECT_EQ(exec->get_public_result("KXNBAGAME-G-BOS"), "no");
  EXPECT_FALSE(exec->get_public_result("KXNHLGAME-G-TOR"));  // still open
  EXPECT_FALSE(exec->get_public_result("KXMISSING"));
  EXPECT_FALSE(exec->get_public_result(""));
  // Market reads are public, so none of them is signed even on a live client.
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.signature, SignatureCheck::kUnsigned);

  // The public result also answers in paper mode.
  auto paper = executor(paper_client());
  // Settled results need no account, so paper mode can still read them.
  EXPECT_EQ(paper->get_public_result("KXNBAGAME-G-BOS"), "no");
}

// Page size 2 with five settlement rows, one of them scalar, tests both paging and the page limit.
TEST_F(KalshiExecutorTest, AccountReads) {
  fake_.set_balance_cents(12345);
  fake_.set_positions(json::array({
      {{"ticker", "KXA-1"}, {"position_fp", "-3.00"}, {"market_exposure_dollars", "1.2000"}},
      {{"ticker", "KXB-1"}, {"position_fp", "0.00"}},
  }));
  json settlements = json::array();
  for (int i = 0; i < 5; ++i)
    settlements.push_back({{"ticker", "KXS-" + std::to_string(i)},
                           {"market_result", i == 4 ? "scalar" : "yes"},
                           {"settled_time", "2026-03-01T00:00:00Z"}});
  fake_.set_settlements(settlements);
  fake_.set_page_size(2);

  LogCapture log(log_kalshi());
  auto exec = executor(live_client());
  // Balance comes in cents: 12345 cents is 123.45 dollars.
  EXPECT_EQ(exec->get_cash(), 123.45);
  const auto positions = exec->get_positions();
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].side, "NO");
  EXPECT_EQ((*positions)[0].shares, 3);
  // Called twice, yet each debug sample is logged once, so the raw-row dumps appear only on the
  // first positions read.
  exec->get_positions();
  EXPECT_EQ(
      log.count_containing("[KALSHI-DEBUG] Raw /portfolio/positions sample (first 3 rows of 2): "),
      1);
  EXPECT_EQ(log.count_containing("[KALSHI-DEBUG] First OPEN position row (1 open total): "), 1);

  // The min_ts sent is the floor of the fractional time. With two pages of two rows, the limit
  // stops before the third page, so the fifth row is never read.
  const auto settled = exec->get_settlements_paged(1767225600.7, 2);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->size(), 4u);  // two pages of two; the page limit stops the third
  const auto reads = fake_.requests("/portfolio/settlements");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].param("min_ts"), "1767225600");
  EXPECT_EQ(reads[0].param("limit"), "200");
  EXPECT_EQ(reads[1].param("cursor"), "fake-2");
  // Without a page limit all five rows are read, and the scalar one is dropped.
  EXPECT_EQ(exec->get_settlements(0)->size(), 4u);  // 5 rows, one not a result
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.signature, SignatureCheck::kValid);

  // The wildcard fails the next three portfolio requests, one for each read below; each returns
  // nothing and logs its path once.
  fake_.fail_next("/portfolio/*", 3, 500);
  EXPECT_FALSE(exec->get_cash());
  EXPECT_FALSE(exec->get_positions());
  EXPECT_FALSE(exec->get_settlements(0));
  EXPECT_EQ(log.count_containing("Kalshi /portfolio/balance failed: "), 1);
  EXPECT_EQ(log.count_containing("Kalshi /portfolio/positions failed: "), 1);
  EXPECT_EQ(log.count_containing("Kalshi /portfolio/settlements failed: "), 1);
}

TEST_F(KalshiExecutorTest, OrderBookIsCachedAndPaced) {
  const json no_bids =
      json::array({json::array({"0.4000", "5.00"}), json::array({"0.4500", "7.00"}),
                   json::array({"0.3000", "9.00"})});
  fake_.set_orderbook(
      "KXA-1", {{"orderbook_fp", {{"yes_dollars", json::array()}, {"no_dollars", no_bids}}}});
  auto exec = executor(paper_client());  // public reads work on paper too
  // NO bids at 0.40 and 0.45 meet a YES buyer at 0.60: 5 + 7 = 12. At 0.70 the 0.30 bid joins: 21.
  // The second answer comes from the cache, so only one book request is made and nothing is paced.
  EXPECT_EQ(exec->get_fillable_depth("KXA-1", "YES", 0.60), 12);
  EXPECT_EQ(exec->get_fillable_depth("KXA-1", "YES", 0.70), 21);  // from the cache
  EXPECT_EQ(fake_.request_count("/markets/KXA-1/orderbook"), 1);
  EXPECT_TRUE(sleeps().empty());

  // A ticker the fake has no book for reads as an empty book, depth 0. Because it is fetched right
  // after the first, the executor pauses for the rest of a 0.2 second gap.
  EXPECT_EQ(exec->get_fillable_depth("KXB-1", "NO", 0.60), 0);  // an empty book
  ASSERT_EQ(sleeps().size(), 1u);  // the second read came within 0.2 seconds
  EXPECT_GT(sleeps()[0], 0.0);
  EXPECT_LE(sleeps()[0], 0.2);

  fake_.fail_next("/markets/*", 1, 500);
  // A failed read returns nothing, and so does an empty ticker.
  EXPECT_FALSE(exec->get_fillable_depth("KXC-1", "YES", 0.60));
  EXPECT_FALSE(exec->get_fillable_depth("", "YES", 0.60));
}

// force_paper wins over live credentials. The executor stays on paper, and each attempt to leave
// paper, by reload or set_paper_mode, is refused.
TEST_F(KalshiExecutorTest, SimulationLockKeepsTheExecutorOnPaper) {
  config_.update([](Config& c) { c.force_paper = true; });
  LogCapture log(log_kalshi());
  auto exec = executor(live_client());
  EXPECT_TRUE(exec->paper_mode());
  EXPECT_FALSE(exec->has_live_credentials());
  EXPECT_TRUE(log.has("SIMULATION LOCK — credentials ignored (--dry-run)"));

  // Both reload paths are refused and log it. In every case in this file the return value matches
  // paper_mode afterwards.
  EXPECT_TRUE(exec->reload_credentials_with(live_client()));
  EXPECT_TRUE(exec->reload_credentials());
  EXPECT_EQ(
      log.count_containing("[creds] reload refused — this bot is simulation-locked (--dry-run)"),
      2);
  exec->set_paper_mode(false);
  EXPECT_TRUE(exec->paper_mode());
  EXPECT_FALSE(exec->has_live_credentials());

  // The buy is simulated: the id has the paper prefix and the fake sees no order.
  EXPECT_EQ(exec->buy(signal_for("KXT-1", "YES", 0.5), 5.0)->order_id.rfind("paper-", 0), 0u);
  EXPECT_TRUE(fake_.orders().empty());
}

// Credential source that always returns the test key, so reload_credentials can move a paper
// executor to live without an environment.
class StoredCredentials : public KalshiCredentialSource {
 public:
  std::optional<KalshiCredentials> load() override {
    return KalshiCredentials{kKeyId, test_rsa_key().private_pem};
  }
};

TEST_F(KalshiExecutorTest, CredentialReloadSwapsTheClientAndResetsHealth) {
  auto exec = executor(paper_client());
  ASSERT_TRUE(exec->paper_mode());
  LogCapture log(log_kalshi());

  // From the credential store, through load_kalshi_client.
  set_kalshi_credential_source(std::make_shared<StoredCredentials>());
  // The reload builds a live client from the stored key and logs the mode change once; the signed
  // balance read proves the new client is in use.
  EXPECT_FALSE(exec->reload_credentials());
  EXPECT_FALSE(exec->paper_mode());
  EXPECT_TRUE(log.has("[creds] execution mode changed: PAPER → LIVE")) << log.dump();
  EXPECT_EQ(exec->get_cash(), 0.0);
  EXPECT_EQ(fake_.requests("/portfolio/balance").at(0).signature, SignatureCheck::kValid);

  // Failures on record are forgotten by a reload; the book cache too.
  FakeOrderBehaviour behaviour;
  behaviour.fail_count = 2;
  behaviour.error_status = 401;
  fake_.set_order_behaviour(behaviour);
  exec->sell(position_for("KXT-1", "YES", 1, 0.5), 0.5);
  exec->sell(position_for("KXT-1", "YES", 1, 0.5), 0.5);
  ASSERT_FALSE(exec->order_health().healthy);
  exec->get_orderbook("KXA-1");
  // A reload to a new live client clears the failure record and the order book cache, so the next
  // book read goes to the fake again. The mode is unchanged, so no mode-change line is logged.
  EXPECT_FALSE(exec->reload_credentials_with(live_client()));
  EXPECT_TRUE(exec->order_health().healthy);
  EXPECT_EQ(exec->order_health().consecutive_failures, 0);
  EXPECT_TRUE(exec->order_health().last_error.empty());
  exec->get_orderbook("KXA-1");
  EXPECT_EQ(fake_.request_count("/markets/KXA-1/orderbook"), 2);
  EXPECT_EQ(log.count_containing("execution mode changed"), 1);  // unchanged mode: no line

  // Swapping to a credential-less client drops back to paper and logs the reverse change.
  EXPECT_TRUE(exec->reload_credentials_with(paper_client()));
  EXPECT_TRUE(log.has("[creds] execution mode changed: LIVE → PAPER"));
}

// Drives failing and successful calls plus a reload, then checks that no log line holds the key
// id, the PEM marker, a slice of the key body or any signature header sent.
TEST_F(KalshiExecutorTest, NoSecretInAnyLogLine) {
  LogCapture log(log_kalshi());
  auto exec = executor(live_client());
  FakeOrderBehaviour behaviour;
  behaviour.fail_count = 1;
  behaviour.error_status = 401;
  fake_.set_order_behaviour(behaviour);
  exec->buy(signal_for("KXT-1", "YES", 0.5), 5.0);
  exec->buy(signal_for("KXT-1", "YES", 0.5), 5.0);
  exec->sell(position_for("KXT-1", "YES", 10, 0.5), 0.6);
  exec->get_positions();
  exec->get_cash();
  exec->reload_credentials_with(live_client());

  std::vector<std::string> secrets = {kKeyId, "PRIVATE KEY"};
  const std::string pem = test_rsa_key().private_pem;
  // Skips the PEM header line, so the slice is taken from the key material itself.
  const auto body_start = pem.find('\n') + 1;
  secrets.push_back(pem.substr(body_start, 40));  // a piece of the key itself
  for (const auto& r : fake_.requests())
    if (auto sig = r.header("KALSHI-ACCESS-SIGNATURE")) secrets.push_back(*sig);
  // More than five entries means at least three signed requests were captured, so the signature
  // check is not vacuous.
  ASSERT_GT(secrets.size(), 5u);
  ASSERT_FALSE(log.lines().empty());
  for (const auto& line : log.lines())
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// One thread swaps clients in a loop while three workers read prices, sell and read depth. All 30
// sells must reach the fake, and health must stay healthy, with no sell lost to a swap.
TEST_F(KalshiExecutorTest, LoopAndRequestThreadsShareTheExecutor) {
  fake_.set_markets("KXT", json::array({{{"ticker", "KXT-1"}, {"yes_ask_dollars", "0.5100"}}}));
  auto exec = executor(live_client());
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) exec->reload_credentials_with(live_client());
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        exec->get_live_price("KXT-1|YES");
        exec->sell(position_for("KXT-1", "YES", 2, 0.4), 0.5);
        exec->get_fillable_depth("KXT-1", "YES", 0.6);
        (void)exec->order_health();
      }
    });
  for (auto& w : workers) w.join();
  stop = true;
  swapper.join();
  // 3 workers times 10 sells each.
  EXPECT_EQ(fake_.orders().size(), 30u);
  EXPECT_TRUE(exec->order_health().healthy);
}

}  // namespace
}  // namespace quorvane
