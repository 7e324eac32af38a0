// The market-list stand-in itself: the list reply and its limit, scripted
// replies and failures, the control paths black-box tests drive over HTTP,
// and the standalone program.
#include "tests/fakes/fake_gamma.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

// Checks FakeGamma, a market-list server, through a loopback client on the port the fake picks.
// The tests cover the list reply and its limit parameter, failures and replies scripted in process
// or over the /_fake control paths, and the request log. They also run the same server as a
// standalone program that reads a scenario file and stops on SIGTERM. The fixture holds one fake
// and a client bound to its port; members start in declaration order, so the fake exists before
// the client asks for its port.
class FakeGammaTest : public ::testing::Test {
 protected:
  // Returns the status and body. A failed connection records a test failure that names the target
  // and returns -1 with an empty body, so any comparison with a real status fails.
  std::pair<int, std::string> get(const std::string& target) {
    auto res = http.Get(target.c_str());
    EXPECT_TRUE(res) << target;
    if (!res) return {-1, ""};
    return {res->status, res->body};
  }

  FakeGamma fake;
  httplib::Client http{"127.0.0.1", fake.port()};
};

TEST_F(FakeGammaTest, ServesTheRowsAsScriptedUpToTheLimitAndLogsEachRequest) {
  const json rows = json::array({gamma_market_row("0xa", 0.4, "ev"), gamma_market_row("0xb", 0.6),
                                 gamma_market_row("0xc", 0.7)});
  fake.set_markets(rows);
  // With no limit, the whole scripted array comes back exactly as dumped.
  EXPECT_EQ(get("/markets"), std::make_pair(200, rows.dump()));
  // limit=2 yields the first two rows in scripted order.
  EXPECT_EQ(json::parse(get("/markets?closed=false&limit=2").second),
            json::array({rows[0], rows[1]}));
  // A limit that is not a number is ignored, and the full list comes back.
  EXPECT_EQ(json::parse(get("/markets?limit=ten").second), rows);

  // The rows carry the service's shapes.
  const json& row = rows[0];
  // outcomePrices and clobTokenIds are JSON text inside string fields, so they are parsed a second
  // time; a price of 0.4 gives the pair "0.4" and "0.6".
  EXPECT_TRUE(row["outcomePrices"].is_string());
  EXPECT_EQ(json::parse(row["outcomePrices"].get<std::string>()), json::array({"0.4", "0.6"}));
  const json tokens = json::parse(row["clobTokenIds"].get<std::string>());
  // The token ids come from gamma_token_ids for the same market id, so tests can build them
  // without reading the row.
  EXPECT_EQ(tokens, json::array({gamma_token_ids("0xa").first, gamma_token_ids("0xa").second}));
  EXPECT_EQ(row["events"][0]["slug"], "ev");

  const auto log = fake.requests();
  // Three entries, one for each list read; the 404 further down is not logged.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].path, "/markets");
  EXPECT_EQ(log[1].raw_query, "closed=false&limit=2");
  // param looks up one value by name, while query keeps every pair in the order it was sent.
  EXPECT_EQ(log[1].param("limit"), "2");
  EXPECT_EQ(log[1].query.front(), (std::pair<std::string, std::string>{"closed", "false"}));
  EXPECT_EQ(log[1].status, 200);
  EXPECT_EQ(get("/other").first, 404);
  EXPECT_EQ(fake.request_count(), 3) << "only the market list is logged";
}

TEST_F(FakeGammaTest, ScriptedRepliesAndFailures) {
  fake.set_markets(json::array({gamma_market_row("0xa", 0.4)}));
  // The next two list reads fail with 503 and body "down"; after that, the scripted rows come
  // back.
  fake.fail_next(2, 503, "down");
  EXPECT_EQ(get("/markets"), std::make_pair(503, std::string("down")));
  EXPECT_EQ(get("/markets"), std::make_pair(503, std::string("down")));
  EXPECT_EQ(get("/markets").first, 200);

  // A standing reply replaces the row list on every read until clear_reply, whatever its body is.
  fake.set_reply(200, "not json");
  EXPECT_EQ(get("/markets"), std::make_pair(200, std::string("not json")));
  fake.clear_reply();
  EXPECT_EQ(json::parse(get("/markets").second).size(), 1u);
  // Failed replies are logged too, with the status that was sent.
  EXPECT_EQ(fake.requests()[0].status, 503);
}

TEST_F(FakeGammaTest, ControlPathsOverHttp) {
  const json a = gamma_market_row("0xa", 0.4);
  const json b = gamma_market_row("0xb", 0.5);
  // PUT replaces the whole scenario, and its markets key gives the rows.
  auto put = http.Put("/_fake/scenario", json{{"markets", {a}}}.dump(), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(json::parse(get("/markets").second), json::array({a}));

  // PATCH keeps the keys it does not name.
  auto patch =
      http.Patch("/_fake/scenario",
                 json{{"failures", {{"count", 1}, {"status", 500}, {"body_text", "x"}}}}.dump(),
                 "application/json");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 200) << patch->body;
  EXPECT_EQ(get("/markets").first, 500);
  // The single PATCHed failure is used up by one read, and the rows set by the earlier PUT are
  // still served.
  EXPECT_EQ(json::parse(get("/markets").second), json::array({a}));
  patch = http.Patch("/_fake/scenario", json{{"markets", {a, b}}}.dump(), "application/json");
  EXPECT_EQ(json::parse(get("/markets").second), json::array({a, b}));
  // A reply body object is served as given, so the list path can return a shape other than an
  // array.
  patch =
      http.Patch("/_fake/scenario",
                 json{{"reply", {{"status", 200}, {"body", {{"markets", json::array()}}}}}}.dump(),
                 "application/json");
  EXPECT_EQ(json::parse(get("/markets").second), (json{{"markets", json::array()}}));

  // markets must be an array; an object is refused with 400.
  auto bad = http.Put("/_fake/scenario", R"({"markets": {"not": "a list"}})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(get("/markets").second), (json{{"markets", json::array()}}))
      << "a refused scenario changes nothing";

  auto listed = http.Get("/_fake/requests");
  ASSERT_TRUE(listed);
  const json requests = json::parse(listed->body)["requests"];
  // The HTTP listing and the in-process log hold the same entries.
  ASSERT_EQ(requests.size(), fake.requests().size());
  // Entry 0 is the first read after the PUT, and entry 1 is the read that used the PATCHed 500.
  EXPECT_EQ(requests[1]["status"], 500);
  EXPECT_EQ(requests[0]["path"], "/markets");

  // Reset clears both the log and the scenario, so the list then comes back as [].
  auto reset = http.Post("/_fake/reset", "", "application/json");
  ASSERT_TRUE(reset);
  EXPECT_EQ(fake.request_count(), 0);
  EXPECT_EQ(get("/markets"), std::make_pair(200, std::string("[]")));
}

TEST(FakeGammaProgram, ServesAScenarioFileUntilTerm) {
  TempDir dir;
  const json rows = json::array({gamma_market_row("0xa", 0.4)});
  write_file(dir / "scenario.json", json{{"markets", rows}}.dump());
  const std::string port_file = (dir / "port").string();
  const std::string scenario = (dir / "scenario.json").string();
  EngineProcess program(fake_program("fake-gamma"),
                        {"--port-file", port_file, "--scenario", scenario});
  // The program writes the port it chose to this file; a value of zero or less means it never did,
  // so its stderr is shown.
  const int port = wait_for_port_file(port_file);
  ASSERT_GT(port, 0) << program.err();
  httplib::Client http("127.0.0.1", port);
  auto res = http.Get("/markets");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body), rows);

  program.signal(SIGTERM);
  // Exit status 0 within 30 seconds shows that SIGTERM ends the program normally.
  EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace quorvane::testing
