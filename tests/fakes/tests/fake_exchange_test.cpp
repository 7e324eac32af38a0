// The exchange stand-in itself: paging, filters, orders and the control paths
// that black-box tests drive over HTTP.
#include "tests/fakes/fake_exchange.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "engine/venue/kalshi/kalshi_client.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/eventually.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

// A market row for set_markets: active unless another status is given, with a fixed yes ask of
// 0.5500 that the single-market read below expects back unchanged.
json market(const std::string& ticker, const std::string& status = "active") {
  return {{"ticker", ticker}, {"status", status}, {"yes_ask_dollars", "0.5500"}};
}

// Each test gets its own FakeExchange; `http` talks to it unsigned, while `client` signs with the
// cached Ed25519 key under the id "key-1", which SetUp registers with the fake so those signatures
// pass.
class FakeExchangeTest : public ::testing::Test {
 protected:
  // Prefixes the fake's base path, records a failure if there was no answer or the status differs,
  // and parses without throwing, so a non-JSON body yields a discarded value instead of an
  // exception.
  json get(const std::string& target, int expected_status = 200) {
    auto res = http.Get((std::string(FakeExchange::kBasePath) + target).c_str());
    EXPECT_TRUE(res) << target;
    if (!res) return json();
    EXPECT_EQ(res->status, expected_status) << target << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }
  // A signed order; {"status", "body"} of the reply.
  json post_order(const json& body) {
    // client.post returns only the body, so success is reported as 201; a KalshiHttpError carries
    // the real status and body, giving refusals the same shape.
    try {
      return {{"status", 201}, {"body", client.post("/portfolio/events/orders", body)}};
    } catch (const KalshiHttpError& e) {
      return {{"status", e.status()}, {"body", json::parse(e.body(), nullptr, false)}};
    }
  }

  // `fake` is declared first so its port and base_url exist when `http` and `client` are built
  // from them.
  FakeExchange fake;
  httplib::Client http{"127.0.0.1", fake.port()};
  KalshiClient client{"key-1", test_ed25519_key().private_pem, fake.base_url()};

  void SetUp() override { fake.set_public_key(test_ed25519_key().public_pem, "key-1"); }
};

TEST_F(FakeExchangeTest, MarketsFilterAndPageWithCursors) {
  fake.set_markets("KXA", json::array({market("A-1"), market("A-2"), market("A-3", "closed")}));
  fake.set_markets(
      "KXB",
      json::array(
          {market("B-1"),
           {{"ticker", "B-MVE"}, {"status", "active"}, {"mve_collection_ticker", "KXMVE"}}}));
  // With a page size of 2, every query below spans several pages even though it asks for
  // limit=200, and the assertion in the loop checks that the fake's size wins.
  fake.set_page_size(2);

  struct Case {
    std::string query;
    std::vector<std::string> tickers;  // over every page
  };
  // B-MVE carries an mve_collection_ticker, so only mve_filter=exclude drops it; A-3 is closed, so
  // only a status=open filter drops it. For "status=open", page one gives A-1 and A-2, page two
  // B-1 and B-MVE.
  const Case cases[] = {
      {"status=open&series_ticker=KXA", {"A-1", "A-2"}},
      {"series_ticker=KXA", {"A-1", "A-2", "A-3"}},
      {"status=open", {"A-1", "A-2", "B-1", "B-MVE"}},
      {"status=open&mve_filter=exclude", {"A-1", "A-2", "B-1"}},
      {"status=closed", {"A-3"}},
      {"series_ticker=NONE", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> seen;
    std::string cursor;
    int pages = 0;
    // Follows the returned cursor until it comes back empty; the cap of ten pages stops a fake
    // that keeps handing out cursors from looping forever.
    do {
      const json page =
          get("/markets?limit=200&" + c.query + (cursor.empty() ? "" : "&cursor=" + cursor));
      ASSERT_LE(page["markets"].size(), 2u);
      for (const json& row : page["markets"]) seen.push_back(row["ticker"]);
      cursor = page.value("cursor", "");
      ASSERT_LT(++pages, 10);
    } while (!cursor.empty());
    EXPECT_EQ(seen, c.tickers);
  }
  get("/markets?cursor=bogus", 400);

  // Setting a result adds it to the market while its other fields, such as the yes ask, stay as
  // set.
  fake.set_market_result("A-1", "yes");
  EXPECT_EQ(get("/markets/A-1")["market"]["result"], "yes");
  EXPECT_EQ(get("/markets/A-1")["market"]["yes_ask_dollars"], "0.5500");
  get("/markets/NOPE", 404);
  // A market with nothing resting on it has an empty yes side in its book.
  EXPECT_TRUE(get("/markets/A-2/orderbook")["orderbook_fp"]["yes_dollars"].empty());
}

// One order is replayed under each scripted behaviour: by default all 10 fill, kPartial with
// partial_count 4 gives "4.00", kNone "0.00", nested puts the record under "order", and fail_count
// 1 with error_status 503 refuses once.
TEST_F(FakeExchangeTest, OrdersFollowTheScriptedBehaviour) {
  const json order = {{"ticker", "KXT-1"},
                      {"client_order_id", "c-1"},
                      {"side", "bid"},
                      {"count", "10"},
                      {"price", "0.56"},
                      {"time_in_force", "immediate_or_cancel"},
                      {"self_trade_prevention_type", "taker_at_cross"}};
  using Fill = FakeOrderBehaviour::Fill;
  struct Case {
    const char* name;
    FakeOrderBehaviour behaviour;
    int status;
    std::string fill_count;  // "" when refused
  };
  FakeOrderBehaviour partial;
  partial.fill = Fill::kPartial;
  partial.partial_count = 4;
  partial.average_fill_price = "0.5500";
  FakeOrderBehaviour none;
  none.fill = Fill::kNone;
  FakeOrderBehaviour nested;
  nested.nested = true;
  FakeOrderBehaviour refused;
  refused.fail_count = 1;
  refused.error_status = 503;
  const Case cases[] = {
      {"full", FakeOrderBehaviour{}, 201, "10.00"},
      {"partial", partial, 201, "4.00"},
      {"none", none, 201, "0.00"},
      {"nested", nested, 201, "10.00"},
      {"refused", refused, 503, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_order_behaviour(c.behaviour);
    const json reply = post_order(order);
    EXPECT_EQ(reply["status"], c.status);
    if (c.fill_count.empty()) continue;
    // The nested behaviour moves the record one level down, so its fields are read from where that
    // case puts them.
    const json& record = c.behaviour.nested ? reply["body"]["order"] : reply["body"];
    EXPECT_EQ(record["fill_count"], c.fill_count);
    EXPECT_EQ(record["client_order_id"], "c-1");
    // average_fill_price shows in the reply only when the behaviour sets it, which here is only
    // the partial case.
    EXPECT_EQ(record.contains("average_fill_price"), c.behaviour.average_fill_price.has_value());
  }
  // The refusal was used up: the next order fills again.
  EXPECT_EQ(post_order(order)["status"], 201);

  // One market with a thin book among others.
  FakeOrderBehaviour thin;
  // fill_by_ticker overrides the fill for that ticker alone; the same order for KXT-1 still fills
  // fully.
  thin.fill_by_ticker["KXT-THIN"] = Fill::kNone;
  fake.set_order_behaviour(thin);
  json thin_order = order;
  thin_order["ticker"] = "KXT-THIN";
  EXPECT_EQ(post_order(thin_order)["body"]["fill_count"], "0.00");
  EXPECT_EQ(post_order(order)["body"]["fill_count"], "10.00");

  // A price above one dollar is refused with 400.
  json bad = order;
  bad["price"] = "1.50";
  EXPECT_EQ(post_order(bad)["status"], 400);
  // Nine orders: five cases, the one after the refusal, the two thin-book orders and the bad
  // price, so refused and rejected orders are recorded too.
  EXPECT_EQ(fake.orders().size(), 9u);
}

TEST_F(FakeExchangeTest, ExecutedOrdersAreListedWithTheirFillsAndRepliesCanBeHeld) {
  auto order = [](const std::string& ticker, const std::string& id, const std::string& side,
                  const std::string& count, const std::string& price) {
    return json{{"ticker", ticker}, {"client_order_id", id},
                {"side", side},     {"count", count},
                {"price", price},   {"time_in_force", "immediate_or_cancel"}};
  };
  FakeOrderBehaviour partial;
  partial.fill = FakeOrderBehaviour::Fill::kPartial;
  partial.partial_count = 4;
  fake.set_order_behaviour(partial);
  ASSERT_EQ(post_order(order("KXA-1", "c-1", "bid", "10", "0.56"))["status"], 201);
  fake.set_order_behaviour(FakeOrderBehaviour{});
  ASSERT_EQ(post_order(order("KXB-1", "c-2", "ask", "3", "0.61"))["status"], 201);

  const json listed = client.get("/portfolio/orders", {{"ticker", "KXA-1"}}, true);
  ASSERT_EQ(listed["orders"].size(), 1u);
  const json first = listed["orders"][0];
  EXPECT_EQ(first["client_order_id"], "c-1");
  // A bid is listed as a buy, and its unfilled rest of 6 leaves it canceled; counts come back with
  // two decimals and prices with four, and the internal "_ts" field is not exposed.
  EXPECT_EQ(first["action"], "buy");
  EXPECT_EQ(first["status"], "canceled");
  EXPECT_EQ(first["fill_count_fp"], "4.00");
  EXPECT_EQ(first["initial_count_fp"], "10.00");
  EXPECT_EQ(first["yes_price_dollars"], "0.5600");
  EXPECT_FALSE(first.contains("_ts"));
  EXPECT_EQ(client.get("/portfolio/orders", {}, true)["orders"].size(), 2u);
  // Looking up one order wraps the same record under "order"; an unknown id is an HTTP error.
  EXPECT_EQ(client.get("/portfolio/orders/" + first["order_id"].get<std::string>(), {}, true),
            (json{{"order", first}}));
  EXPECT_THROW(client.get("/portfolio/orders/fake-order-999999", {}, true), KalshiHttpError);

  const json fills = client.get("/portfolio/fills", {{"order_id", first["order_id"]}}, true);
  ASSERT_EQ(fills["fills"].size(), 1u);
  EXPECT_EQ(fills["fills"][0]["count_fp"], "4.00");
  EXPECT_EQ(fills["fills"][0]["client_order_id"], "c-1");
  // The bid at 0.56 yes has a no price of 0.44, one dollar minus the yes price.
  EXPECT_EQ(fills["fills"][0]["no_price_dollars"], "0.4400");
  const json sold = client.get("/portfolio/fills", {{"ticker", "KXB-1"}}, true);
  ASSERT_EQ(sold["fills"].size(), 1u);
  EXPECT_EQ(sold["fills"][0]["action"], "sell");

  // A held order is executed and listed while its sender still waits.
  FakeOrderBehaviour held;
  // hold_replies keeps the reply pending while the order is already executed and recorded;
  // in_flight counts requests still waiting on that path.
  held.hold_replies = true;
  fake.set_order_behaviour(held);
  json reply;
  std::thread sender([&] { reply = post_order(order("KXA-1", "c-3", "ask", "2", "0.70")); });
  // Polls until the reply is held, so the records are read only after the order was taken.
  ASSERT_TRUE(eventually([&] { return fake.in_flight("/portfolio/events/orders") == 1; }));
  const std::vector<json> records = fake.order_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.back()["client_order_id"], "c-3");
  EXPECT_EQ(records.back()["status"], "executed");
  // Replacing the behaviour with one that holds nothing lets the waiting reply go, so the sender
  // thread can be joined.
  fake.set_order_behaviour(FakeOrderBehaviour{});
  sender.join();
  EXPECT_EQ(reply["status"], 201);
}

// fail_count 1 with fill_despite_error answers 500 yet books the fill. Position trace: 5, plus the
// bid of 10 gives 15, minus the ask of 3 gives 12.
TEST_F(FakeExchangeTest, FillsCanBeBookedIntoPositions) {
  FakeOrderBehaviour booking;
  booking.update_positions = true;
  booking.fail_count = 1;
  booking.fill_despite_error = true;
  fake.set_order_behaviour(booking);
  fake.set_positions(json::array({{{"ticker", "KXT-1"}, {"position_fp", "5.00"}}}));
  auto order = [&](const char* side, int count) {
    return post_order({{"ticker", "KXT-1"},
                       {"client_order_id", "c"},
                       {"side", side},
                       {"count", std::to_string(count)},
                       {"price", "0.40"},
                       {"time_in_force", "immediate_or_cancel"}})["status"];
  };
  EXPECT_EQ(order("bid", 10), 500);  // refused, yet landed
  EXPECT_EQ(order("ask", 3), 201);
  const json scenario = json::parse(fake.scenario_json());
  EXPECT_EQ(scenario["positions"][0]["position_fp"], "12.00");
}

// An exchange that books late: the order's reply comes at once, but the order,
// its fill and its position change show only after the reads and the time the
// lag asks for.
TEST_F(FakeExchangeTest, AnOrderBookedLateShowsOnlyAfterItsLag) {
  FakeOrderBehaviour late;
  late.update_positions = true;
  // With booking_lag_reads 2 the order is executed at once, but its fill, order listing and
  // position change appear only after two counted reads of the orders list.
  late.booking_lag_reads = 2;
  fake.set_order_behaviour(late);
  fake.set_positions(json::array({{{"ticker", "KXT-1"}, {"position_fp", "5.00"}}}));
  auto order = [&](const char* id) {
    return post_order({{"ticker", "KXT-1"},
                       {"client_order_id", id},
                       {"side", "bid"},
                       {"count", "3"},
                       {"price", "0.40"},
                       {"time_in_force", "immediate_or_cancel"}})["status"];
  };
  auto shown = [&](const char* list) {
    return client.get(std::string("/portfolio/") + list, {{"ticker", "KXT-1"}}, true)[list].size();
  };
  auto held = [&] {
    return client.get("/portfolio/positions", {}, true)["market_positions"][0]["position_fp"];
  };
  ASSERT_EQ(order("c-1"), 201);
  ASSERT_EQ(fake.order_records().size(), 1u);  // executed, not booked
  // Two passes make the two counted reads; afterwards the fill shows, the position is 5 + 3 = 8
  // and the order is listed.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(shown("fills"), 0u);
    EXPECT_EQ(held(), "5.00");
    EXPECT_EQ(shown("orders"), 0u);  // a read the lag counts
  }
  const json fills = client.get("/portfolio/fills", {{"ticker", "KXT-1"}}, true)["fills"];
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0]["outcome_side"], "yes");
  EXPECT_EQ(fills[0]["book_side"], "bid");
  EXPECT_EQ(held(), "8.00");
  EXPECT_EQ(shown("orders"), 1u);

  // A time lag instead of a read count: the second order is missing right after its reply, then
  // shows within the lag, and the position rises from 8 to 11.
  late.booking_lag_reads = 0;
  late.booking_lag_seconds = 0.2;
  fake.set_order_behaviour(late);
  ASSERT_EQ(order("c-2"), 201);
  EXPECT_EQ(shown("orders"), 1u);
  EXPECT_TRUE(eventually([&] { return shown("orders") == 2u; }));
  EXPECT_EQ(held(), "11.00");
  EXPECT_EQ(json::parse(fake.scenario_json())["orders"]["booking_lag_seconds"], 0.2);
}

// A portfolio path without headers gets 401, and so does the public markets path once a bogus
// signature is attached; both requests are logged with their signature verdict.
TEST_F(FakeExchangeTest, PortfolioPathsRequireASignature) {
  get("/portfolio/balance", 401);
  auto res = http.Get((std::string(FakeExchange::kBasePath) + "/markets").c_str(),
                      {{"KALSHI-ACCESS-KEY", "k"},
                       {"KALSHI-ACCESS-SIGNATURE", "AAAA"},
                       {"KALSHI-ACCESS-TIMESTAMP", "1"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);  // an attempted signature is checked everywhere
  const auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].signature, SignatureCheck::kInvalid);
  EXPECT_EQ(json::parse(res->body)["error"]["code"], "authentication_error");
}

TEST_F(FakeExchangeTest, ControlPathsScriptAndReport) {
  // One failure entry makes the first /series call answer 429 with Retry-After 3; the next call
  // passes.
  const json scenario = {
      {"series", json::array({{{"ticker", "KXNBAGAME"}, {"category", "Sports"}}})},
      {"markets", {{"KXNBAGAME", json::array({market("N-1")})}}},
      {"failures", {{"/series", {{"count", 1}, {"status", 429}, {"retry_after", "3"}}}}},
      {"balance_cents", 777}};
  auto put = http.Put("/_fake/scenario", scenario.dump(), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  // A PUT body that is not an object, or whose keys have the wrong type, is refused with 400.
  EXPECT_EQ(http.Put("/_fake/scenario", "[1]", "application/json")->status, 400);
  EXPECT_EQ(http.Put("/_fake/scenario", R"({"series": 5})", "application/json")->status, 400);

  auto limited = http.Get((std::string(FakeExchange::kBasePath) + "/series").c_str());
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->get_header_value("Retry-After"), "3");
  // The lower-case category in the query still finds the series whose category is "Sports".
  EXPECT_EQ(get("/series?category=sports")["series"].size(), 1u);

  // PATCH replaces only the keys it names; the balance set by the PUT survives.
  ASSERT_EQ(http.Patch("/_fake/scenario", R"({"markets": {"KXNBAGAME": []}})", "application/json")
                ->status,
            200);
  EXPECT_TRUE(get("/markets?series_ticker=KXNBAGAME")["markets"].empty());
  EXPECT_EQ(json::parse(fake.scenario_json())["balance_cents"], 777);  // PATCH kept the rest
  ASSERT_EQ(http.Patch("/_fake/scenario", R"({"orders": {"fill_by_ticker": {"N-1": "none"}}})",
                       "application/json")
                ->status,
            200);
  EXPECT_EQ(json::parse(fake.scenario_json())["orders"]["fill_by_ticker"]["N-1"], "none");
  // A fill name the fake does not know is refused with 400.
  EXPECT_EQ(http.Patch("/_fake/scenario", R"({"orders": {"fill_by_ticker": {"N-1": "most"}}})",
                       "application/json")
                ->status,
            400);

  auto listed = http.Get("/_fake/requests");
  ASSERT_TRUE(listed);
  const json requests = json::parse(listed->body)["requests"];
  // Three exchange requests: the 429, the category read and the markets read; the control paths
  // themselves are not in this log.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["api_path"], "/series");
  EXPECT_EQ(requests[0]["status"], 429);
  EXPECT_EQ(requests[1]["query"]["category"], "sports");
  EXPECT_EQ(requests[2]["raw_query"], "series_ticker=KXNBAGAME");

  // Reset clears both the request log and the scenario.
  ASSERT_EQ(http.Post("/_fake/reset")->status, 200);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(get("/series")["series"].empty());
}

}  // namespace
}  // namespace quorvane::testing
