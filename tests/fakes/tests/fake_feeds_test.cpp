// The live-feed stand-ins themselves: SofaScore's two listeners, the header
// log of the fake ESPN, and the fake exchange's paged and scripted positions.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine/venue/kalshi/kalshi_client.h"
#include "tests/fakes/fake_espn.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/fake_sofascore.h"
#include "tests/fakes/test_keys.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

// Drives three fakes over real loopback HTTP and checks what each records. FakeSofascore runs one
// listener per host; each answers the live path with its own scripted or default reply and logs
// into one log tagged by host. FakeEspn logs request headers and looks them up by name without
// regard to case. FakeExchange pages positions and can swap the list on each first-page read. Both
// feed fakes also take a scenario and expose their log and a reset under /_fake, reached through
// either listener.
TEST(FakeSofascoreTest, RepliesPerHostAndRecordsHeaders) {
  FakeSofascore sofa;
  // Only the api host is scripted; the web host keeps its default reply, 200 with an empty events
  // list, as checked below.
  sofa.set_reply(SofascoreHost::kApi, 403, R"({"error": {"code": 403}})");
  httplib::Client api("127.0.0.1", sofa.port(SofascoreHost::kApi));
  httplib::Client web("127.0.0.1", sofa.port(SofascoreHost::kWeb));

  auto res = api.Get(FakeSofascore::kLivePath, {{"Referer", "https://example.org/"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  res = web.Get(FakeSofascore::kLivePath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), json::parse(R"({"events": []})"));
  // Paths other than the live path get 404 and are not logged, which is why the log holds 2
  // entries after three requests.
  res = web.Get("/api/v1/sport/football/events/live");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);

  const auto log = sofa.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].host, SofascoreHost::kApi);
  // The header was sent as Referer and is found as referer.
  EXPECT_EQ(log[0].header("referer"), "https://example.org/");
  EXPECT_EQ(log[1].host, SofascoreHost::kWeb);
  EXPECT_EQ(sofa.request_count(SofascoreHost::kWeb), 1);

  // Scripted over HTTP on either listener.
  const json scenario = {{"api", {{"status", 200}, {"body", {{"events", json::array({1})}}}}},
                         {"web", {{"status", 503}, {"body_text", "down"}}}};
  res = web.Put("/_fake/scenario", scenario.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A scripted body object is served compactly dumped, hence no spaces, while body_text is served
  // as written.
  EXPECT_EQ(api.Get(FakeSofascore::kLivePath)->body, R"({"events":[1]})");
  EXPECT_EQ(web.Get(FakeSofascore::kLivePath)->body, "down");
  // A scenario that is not an object is refused with 400.
  res = api.Put("/_fake/scenario", "[1]", "application/json");
  EXPECT_EQ(res->status, 400);
  const json listed = json::parse(api.Get("/_fake/requests")->body);
  // Four entries: the two earlier live reads plus the two after the PUT; the control requests and
  // the refused PUT add none.
  EXPECT_EQ(listed["requests"].size(), 4u);
  EXPECT_EQ(listed["requests"][0]["host"], "api");
  // A reset through the api listener empties the log that holds both hosts' requests.
  api.Post("/_fake/reset");
  EXPECT_TRUE(sofa.requests().empty());
}

TEST(FakeEspnTest, RecordsRequestHeaders) {
  FakeEspn espn;
  httplib::Client http("127.0.0.1", espn.port());
  ASSERT_TRUE(
      http.Get("/apis/site/v2/sports/tennis/atp/scoreboard", {{"User-Agent", "libcurl/8"}}));
  const auto log = espn.requests();
  ASSERT_EQ(log.size(), 1u);
  // The header was stored as User-Agent and is found as user-agent; an absent header gives an
  // empty optional.
  EXPECT_EQ(log[0].header("user-agent"), "libcurl/8");
  EXPECT_FALSE(log[0].header("Accept-Language").has_value());
  const json listed = json::parse(http.Get("/_fake/requests")->body);
  // The HTTP listing keeps the header name as it was sent.
  EXPECT_EQ(listed["requests"][0]["headers"]["User-Agent"], "libcurl/8");
}

TEST(FakeExchangePositions, PagedAndScriptedPerRead) {
  FakeExchange fake;
  fake.set_public_key(test_ed25519_key().public_pem, "key-1");
  KalshiClient client{"key-1", test_ed25519_key().private_pem, fake.base_url()};
  const auto row = [](const char* ticker) {
    return json{{"ticker", ticker}, {"position_fp", "1.00"}};
  };

  // Page size 1 splits the two rows into two pages; the cursor names the next page and is empty on
  // the last one.
  fake.set_page_size(1);
  fake.set_positions(json::array({row("A"), row("B")}));
  json page = client.get("/portfolio/positions", {}, true);
  EXPECT_EQ(page["market_positions"], json::array({row("A")}));
  // ASSERT, because the next request reuses this cursor.
  ASSERT_EQ(page["cursor"], "fake-1");
  page = client.get("/portfolio/positions", {{"cursor", "fake-1"}}, true);
  EXPECT_EQ(page["market_positions"], json::array({row("B")}));
  EXPECT_EQ(page["cursor"], "");

  // Each first-page read takes the next list; the last one stays. Later
  // pages of a read do not advance the script.
  fake.set_page_size(0);
  // The script holds three lists: A, then an empty list, then C.
  fake.set_positions_sequence(
      json::array({json::array({row("A")}), json::array(), json::array({row("C")})}));
  EXPECT_EQ(client.get("/portfolio/positions", {}, true)["market_positions"],
            json::array({row("A")}));
  EXPECT_EQ(client.get("/portfolio/positions", {}, true)["market_positions"], json::array());
  // Reads three to five all get C, because the last list stays once the script runs out.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.get("/portfolio/positions", {}, true)["market_positions"],
              json::array({row("C")}));
}

}  // namespace
}  // namespace quorvane::testing
