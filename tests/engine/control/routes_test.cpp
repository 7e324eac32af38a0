// The request pipeline against a real engine object with stand-in venue
// parts: token check, CORS, routing, the 422 layer, the status,
// configuration and steering routes, and a handler behind every route.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/control/config_snapshot.h"
#include "engine/control/route_table.h"
#include "engine/control/vocabulary.h"
#include "engine/event_feed.h"
#include "engine/push/pushover.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

using quorvane::testing::FakeEngine;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// The token the router is built with in SetUp. make_request sends "Bearer " plus this by default,
// and TokenMustMatchExactly builds its near misses from it, such as one character short or one
// extra.
constexpr const char* kToken = "test-token-0123456789abcdefABCDEF";

// A request as the server hands it over: "path?query" split and the bearer
// header set (or left out).
ApiRequest make_request(std::string method, std::string path, std::string body = "",
                        std::optional<std::string> authorization = std::string("Bearer ") +
                                                                   kToken) {
  // Builds the request by hand, bypassing read_target: no percent or '+' decoding happens here, so
  // tests that go through this helper use plain query values.
  ApiRequest request;
  request.method = std::move(method);
  // Only the first '?' splits path from query. Any later '?' stays inside the query text.
  const auto question = path.find('?');
  if (question != std::string::npos) {
    std::string query = path.substr(question + 1);
    path.resize(question);
    std::size_t start = 0;
    // The "<=" also visits the empty piece after a trailing '&'. For "a=1&" the pieces are "a=1"
    // and "", and the empty one is skipped below.
    while (start <= query.size()) {
      // With no '&' left, find returns npos and min clamps end to the query length. That makes the
      // last piece run to the end, and the next start passes the size so the loop ends.
      const std::size_t end = std::min(query.find('&', start), query.size());
      const std::string pair = query.substr(start, end - start);
      const auto eq = pair.find('=');
      // Empty pieces from "&&" or a trailing '&' add no key.
      if (!pair.empty()) {
        // emplace keeps the first value of a repeated key, like read_target's first-wins rule. A
        // key with no '=' maps to the empty string.
        request.query.emplace(pair.substr(0, eq),
                              eq == std::string::npos ? "" : pair.substr(eq + 1));
      }
      // Skips the '&' itself. After the last piece, start becomes size + 1 and the loop stops.
      start = end + 1;
    }
  }
  request.path = std::move(path);
  // nullopt leaves the header out entirely, which differs from sending an empty header value.
  // TokenMustMatchExactly tests both.
  if (authorization) request.headers["authorization"] = *authorization;
  request.body = std::move(body);
  return request;
}

// Fixes the config's platform field, which the status route reports back unchanged as "platform".
Config on_kalshi(Config config) {
  config.platform = "kalshi";
  return config;
}

// Holds one router answer. body is parsed JSON, or null when the reply is not JSON or is empty.
// raw keeps headers and exact bytes for comparison.
struct Reply {
  int status;
  Json body;
  ApiResponse raw;
};

class RoutesTest : public ::testing::Test {
 protected:
  // Takes a config so a derived fixture can start the engine differently. world_ is built from it
  // before SetUp runs.
  explicit RoutesTest(Config config = {}) : world_(on_kalshi(std::move(config))) {}

  // A fresh router per test, created after world_ so the engine it is given already exists.
  void SetUp() override { router_ = std::make_unique<Router>(engine(), kToken, std::nullopt); }

  Veltrix& engine() { return *world_.engine; }

  Reply call(const ApiRequest& request) {
    ApiResponse response = router_->handle(request);
    // Parsing only non-empty JSON bodies keeps bodiless answers, such as a preflight, from
    // throwing. Their body is just null.
    Json body = response.content_type == "application/json" && !response.body.empty()
                    ? Json::parse(response.body)
                    : Json();
    return {response.status, std::move(body), std::move(response)};
  }
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return call(make_request(method, path, body));
  }

  static std::string header(const ApiResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return "<none>";
  }

  FakeEngine world_;
  std::unique_ptr<Router> router_;
};

TEST_F(RoutesTest, TokenMustMatchExactly) {
  const std::string token = kToken;
  // Each entry misses the exact "Bearer <token>" form in one way: lowercase scheme, doubled space,
  // trailing or leading space, another scheme, a truncated or extended token, or the scheme alone.
  // nullopt means no header at all.
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,
      "",
      "bearer " + token,
      "Bearer  " + token,
      "Bearer " + token + " ",
      " Bearer " + token,
      "Token " + token,
      "Bearer " + token.substr(0, token.size() - 1),
      "Bearer " + token + "x",
      "Bearer",
  };
  for (const auto& authorization : refused) {
    const Reply reply = call(make_request("GET", "/status", "", authorization));
    // Every refusal is a 401 with the same detail text. It still carries the wildcard allow-origin
    // header, so a browser can read the error.
    EXPECT_EQ(reply.status, 401) << authorization.value_or("<missing>");
    EXPECT_EQ(reply.body, Json({{"detail", "Invalid or missing token"}}));
    EXPECT_EQ(header(reply.raw, "Access-Control-Allow-Origin"), "*");
  }
  // The correct header passes, so the refusals above come from the header text alone.
  EXPECT_EQ(call("GET", "/status").status, 200);
  // The token check comes before parameters are looked at.
  EXPECT_EQ(call(make_request("GET", "/trades?limit=0", "", std::nullopt)).status, 401);
}

TEST_F(RoutesTest, PreflightIsAnsweredWithoutToken) {
  // No authorization header is sent. The origin and access-control-request-method headers are what
  // make this OPTIONS a preflight.
  ApiRequest preflight = make_request("OPTIONS", "/config", "", std::nullopt);
  preflight.headers["origin"] = "http://localhost:1420";
  preflight.headers["access-control-request-method"] = "PATCH";
  preflight.headers["access-control-request-headers"] = "authorization, content-type";
  const Reply reply = call(preflight);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(header(reply.raw, "Access-Control-Allow-Origin"), "*");
  // The allowed headers echo exactly what the preflight asked for. No credentials header is sent.
  EXPECT_EQ(header(reply.raw, "Access-Control-Allow-Headers"), "authorization, content-type");
  EXPECT_NE(header(reply.raw, "Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
  EXPECT_EQ(header(reply.raw, "Access-Control-Allow-Credentials"), "<none>");

  // An OPTIONS that is not a preflight is an ordinary request.
  EXPECT_EQ(call(make_request("OPTIONS", "/config", "", std::nullopt)).status, 401);
}

TEST_F(RoutesTest, UnknownPathsAndMethods) {
  EXPECT_EQ(call("GET", "/nope").body, Json({{"detail", "Not Found"}}));
  // A trailing slash is not normalized away, so "/status/" matches no route.
  EXPECT_EQ(call("GET", "/status/").status, 404);
  const Reply wrong = call("DELETE", "/config");
  EXPECT_EQ(wrong.status, 405);
  // A known path with a wrong method gets 405, and Allow lists the methods that path accepts.
  EXPECT_EQ(header(wrong.raw, "Allow"), "GET, PATCH");
}

TEST_F(RoutesTest, ParametersOutsideTheirBoundsAre422BeforeTheHandler) {
  struct Case {
    std::string method, path, type, loc;
  };
  // The bounds shown are: trades limit 1 to 500, events limit up to 200, history hours above 0 and
  // up to 168, and log lines up to 5000. "2.0" fails int parsing even though its value is whole,
  // and "nan" fails as a non-finite number.
  const std::vector<Case> cases = {
      {"GET", "/trades?limit=0", "greater_than_equal", R"(["query","limit"])"},
      {"GET", "/trades?limit=501", "less_than_equal", R"(["query","limit"])"},
      {"GET", "/trades?limit=ten", "int_parsing", R"(["query","limit"])"},
      {"GET", "/trades?limit=2.0", "int_parsing", R"(["query","limit"])"},
      {"GET", "/events?limit=201", "less_than_equal", R"(["query","limit"])"},
      {"GET", "/history?hours=0", "greater_than", R"(["query","hours"])"},
      {"GET", "/history?hours=168.5", "less_than_equal", R"(["query","hours"])"},
      {"GET", "/history?hours=nan", "finite_number", R"(["query","hours"])"},
      {"GET", "/logs?lines=5001", "less_than_equal", R"(["query","lines"])"},
      {"POST", "/paper/deposit", "missing", R"(["query","amount"])"},
      {"PATCH", "/config", "missing", R"(["body"])"},
      {"POST", "/credentials", "missing", R"(["body"])"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.method, c.path);
    ASSERT_EQ(reply.status, 422) << c.path;
    ASSERT_TRUE(reply.body["detail"].is_array()) << c.path;
    EXPECT_EQ(reply.body["detail"][0]["type"], c.type) << c.path;
    // loc is compared as compact JSON text, so both the order and the spelling of the path parts
    // matter.
    EXPECT_EQ(reply.body["detail"][0]["loc"].dump(), c.loc) << c.path;
    EXPECT_FALSE(reply.body["detail"][0]["msg"].get<std::string>().empty());
  }
  const Reply limit = call("GET", "/trades?limit=0");
  EXPECT_EQ(limit.body["detail"][0]["msg"], "Input should be greater than or equal to 1");
  // The offending input is echoed as the raw query string "0", not as a number.
  EXPECT_EQ(limit.body["detail"][0]["input"], "0");

  // Body faults are typed by layer: text that is not JSON, JSON that is not an object, then a
  // field of the wrong type. The last one is located under "body" and the field name.
  EXPECT_EQ(call("PATCH", "/config", "{not json").body["detail"][0]["type"], "json_invalid");
  EXPECT_EQ(call("PATCH", "/config", "[1]").body["detail"][0]["type"], "model_attributes_type");
  EXPECT_EQ(call("PATCH", "/config", R"({"max_positions": "x"})").body["detail"][0]["loc"],
            Json::array({"body", "max_positions"}));
}

TEST_F(RoutesTest, ANumberBeyondADoubleIsATypeFailureNamedAndNeverRepeated) {
  quorvane::testing::LogCapture log(log_api());
  // Each body holds a literal too large for a double, at a different depth: a top-level field, a
  // map value, and an array element at index 1.
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"max_positions": 1e400})", Json::array({"body", "max_positions"})},
      {R"({"tp_pct": 0.1, "sl_pct_overrides": {"tennis": -1e400}})",
       Json::array({"body", "sl_pct_overrides", "tennis"})},
      {R"({"sports_disabled": ["nba", 1e999]})", Json::array({"body", "sports_disabled", 1})},
  };
  for (const auto& [body, loc] : cases) {
    const Reply reply = call("PATCH", "/config", body);
    ASSERT_EQ(reply.status, 422) << body;
    EXPECT_EQ(reply.body["detail"][0]["type"], "finite_number") << body;
    EXPECT_EQ(reply.body["detail"][0]["loc"], loc) << body;
    // The oversized literal never appears in the reply, even though the reply names where it was.
    EXPECT_EQ(reply.raw.body.find("e400"), std::string::npos) << reply.raw.body;
    EXPECT_EQ(reply.raw.body.find("e999"), std::string::npos) << reply.raw.body;
  }
  // Refused patches leave the config at its defaults.
  EXPECT_EQ(engine().config().get()->max_positions, Config{}.max_positions);
  EXPECT_EQ(engine().config().get()->tp_pct, Config{}.tp_pct);
  // The literal is kept out of the API log as well as the reply.
  EXPECT_EQ(log.count_containing("e400") + log.count_containing("e999"), 0) << log.dump();
}

TEST_F(RoutesTest, EveryRouteOfTheTableHasItsHandler) {
  // The credential store and the push client read the environment: a
  // private HOME, no keychain, no push keys.
  TempDir home;
  // These variables point the credential store and push client at an empty home, with no session
  // bus and no push keys. The outcomes below then do not depend on the machine running the test.
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
  ScopedEnv token("VELTRIX_PUSHOVER_TOKEN", std::nullopt);
  ScopedEnv user("VELTRIX_PUSHOVER_USER", std::nullopt);
  struct Case {
    std::string method, path, body;
    int status;
  };
  // Limits sit exactly on their upper bounds, so inclusive bounds pass. Closing an unknown ticker
  // is 404, and an empty api_key_id is 400.
  const std::vector<Case> cases = {
      {"GET", "/positions", "", 200},
      {"GET", "/trades?limit=500", "", 200},
      {"GET", "/events?limit=200", "", 200},
      {"POST", "/paper/deposit?amount=5", "", 200},
      {"POST", "/push/test", "", 200},
      {"POST", "/positions/KX-1/close", "", 404},
      {"POST", "/positions/close-all", "", 200},
      {"GET", "/history?hours=168", "", 200},
      {"GET", "/credentials", "", 200},
      {"POST", "/credentials", R"({"api_key_id": ""})", 400},
      // The stand-in venue cannot reload credentials.
      {"DELETE", "/credentials", "", 500},
      {"GET", "/logs?lines=5000", "", 200},
  };
  for (const Case& c : cases) {
    const Reply reply = call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << reply.raw.body;
  }
  EXPECT_EQ(
      call("DELETE", "/credentials").body["detail"],
      "Cleared, but couldn't switch mode: This platform doesn't support credential swapping.");
}

TEST_F(RoutesTest, StatusReportsLedgerFlagsAndHealth) {
  {
    // The ledger is written under its mutex, as the engine's own code would do it.
    std::lock_guard guard(engine().ledger_mutex());
    BotState& s = engine().state();
    // Money fields come back rounded to four places: 50.123456 becomes 50.1235.
    s.balance = 50.123456;
    s.bank = 2.5;
    Position p;
    p.cost = 10.0;
    p.shares = 20.0;
    p.entry_price = 0.5;
    p.last_price = 0.6;
    Position q;
    q.cost = 4.0;
    q.shares = 10.0;
    // With no last price, q is valued at entry: 10 × 0.4 = 4. p is valued at 20 × 0.6 = 12, so
    // position_value is 16 and position_cost is 10 + 4 = 14.
    q.entry_price = 0.4;  // no last price yet: valued at entry
    s.positions = {p, q};
    s.wins = 2;
    s.losses = 1;
    s.total_trades = 3;
    s.realized_pnl = 1.0;
  }
  world_.executor->ops.insert(VenueOp::kOrderHealth);
  // These health values come back as trading_healthy false, three failures, and a reason built
  // from last_error.
  world_.executor->health.healthy = false;
  world_.executor->health.consecutive_failures = 3;
  world_.executor->health.last_error = "HTTP 500";
  engine().paused() = true;

  const Json status = call("GET", "/status").body;
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // Key order is compared, so the status object must keep the order it was built in, not sort its
  // keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"running",
                                            "paused",
                                            "awaiting_strategy",
                                            "dry_run",
                                            "platform",
                                            "balance",
                                            "bank",
                                            "position_cost",
                                            "position_value",
                                            "account_value",
                                            "total",
                                            "grand_total",
                                            "open_positions",
                                            "max_positions",
                                            "wins",
                                            "losses",
                                            "win_rate",
                                            "total_trades",
                                            "realized_pnl",
                                            "per_trade",
                                            "harvests",
                                            "uptime_seconds",
                                            "trading_healthy",
                                            "consecutive_order_failures",
                                            "last_order_success_ts",
                                            "last_order_error",
                                            "last_order_error_kind",
                                            "trading_health_reason"}));
  EXPECT_EQ(status["paused"], true);
  EXPECT_EQ(status["platform"], "kalshi");
  EXPECT_EQ(status["balance"], 50.1235);
  EXPECT_EQ(status["position_cost"], 14.0);
  EXPECT_EQ(status["position_value"], 16.0);
  // The totals work out as follows. account_value = 50.1235 + 16 + 2.5 = 68.6235. total = balance
  // + cost = 64.1235. grand_total adds the bank of 2.5 for 66.6235.
  EXPECT_EQ(status["account_value"], 68.6235);
  EXPECT_EQ(status["total"], 64.1235);
  EXPECT_EQ(status["grand_total"], 66.6235);
  // 2 wins of 3 trades gives 0.6667, and realized 1.0 over 3 trades gives 0.3333 per trade.
  EXPECT_EQ(status["win_rate"], 0.6667);
  EXPECT_EQ(status["per_trade"], 0.3333);
  EXPECT_EQ(status["trading_healthy"], false);
  EXPECT_EQ(status["consecutive_order_failures"], 3);
  EXPECT_EQ(status["last_order_error"], "HTTP 500");
  EXPECT_TRUE(status["last_order_success_ts"].is_null());
  EXPECT_TRUE(status["last_order_error_kind"].is_null());
  EXPECT_EQ(status["trading_health_reason"], "orders are failing: HTTP 500");
}

TEST_F(RoutesTest, PauseAndResume) {
  engine().awaiting_strategy() = true;
  // Resuming while not paused still clears awaiting_strategy, but records no event because the
  // paused flag did not change.
  EXPECT_EQ(call("POST", "/resume").body, Json({{"paused", false}, {"was_paused", false}}));
  EXPECT_FALSE(engine().awaiting_strategy());
  EXPECT_EQ(engine().events().size(), 0u);  // nothing changed: no event

  EXPECT_EQ(call("POST", "/pause").body, Json({{"paused", true}, {"was_paused", false}}));
  // A second pause reports was_paused true and adds no event. That is why only one pause and one
  // resume are recorded below.
  EXPECT_EQ(call("POST", "/pause").body, Json({{"paused", true}, {"was_paused", true}}));
  EXPECT_TRUE(call("GET", "/status").body["paused"]);
  EXPECT_EQ(call("POST", "/resume").body, Json({{"paused", false}, {"was_paused", true}}));
  EXPECT_FALSE(call("GET", "/status").body["paused"]);

  std::vector<std::string> kinds;
  for (const auto& event : engine().events().snapshot()) kinds.push_back(event["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(RoutesTest, PatchAppliesCheckedFieldsAndRecordsTheChange) {
  const Reply reply = call("PATCH", "/config", R"({"tp_pct": 0.1, "sports_disabled": ["NBA"]})");
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  // updated lists fields in request order with old and new values. Sport names are stored
  // lowercased: "NBA" becomes "nba".
  EXPECT_EQ(reply.body["updated"].dump(),
            R"({"tp_pct":{"old":0.04,"new":0.1},"sports_disabled":{"old":[],"new":["nba"]}})");
  EXPECT_EQ(reply.body["current"]["tp_pct"], 0.1);
  EXPECT_EQ(call("GET", "/config").body, reply.body["current"]);
  EXPECT_EQ(engine().config().get()->sports_disabled, (KeySet{"nba"}));

  const auto events = engine().events().snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "config_patch");
  // The event text lists the changed field names in the form py-style list formatting gives, and
  // the event carries the same change map as the reply.
  EXPECT_EQ(events[0]["text"], "Config updated: ['tp_pct', 'sports_disabled']");
  EXPECT_EQ(events[0]["changes"], reply.body["updated"]);
}

TEST_F(RoutesTest, RefusedPatchChangesNothing) {
  const Json before = call("GET", "/config").body;
  // max_positions 3 is valid, but it is not applied because tp_pct fails. A patch is applied whole
  // or not at all.
  const Reply reply = call("PATCH", "/config", R"({"max_positions": 3, "tp_pct": 0.6})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, Json({{"detail", "tp_pct=0.6 out of range [0.005, 0.5]"}}));
  EXPECT_EQ(call("GET", "/config").body, before);
  // An empty object is a 400, not a 422: it parses fine but changes nothing.
  EXPECT_EQ(call("PATCH", "/config", "{}").body, Json({{"detail", "No fields provided"}}));
  EXPECT_EQ(engine().events().size(), 0u);
}

TEST_F(RoutesTest, SwitchingHarvestOffReleasesTheBank) {
  auto set_ledger = [&](double bank) {
    std::lock_guard guard(engine().ledger_mutex());
    engine().state().balance = 50.0;
    engine().state().bank = bank;
    engine().state().harvests = 3;
  };
  // Paper: the bank goes back to the balance.
  set_ledger(12.5);
  // The paper case: the bank of 12.5 is added back, so the balance goes from 50 to 62.5, and the
  // bank and harvest count reset to zero.
  Json updated = call("PATCH", "/config", R"({"harvest_enabled": false})").body["updated"];
  EXPECT_EQ(
      updated.dump(),
      R"({"harvest_enabled":{"old":true,"new":false},"bank_released":{"old":12.5,"new":0.0}})");
  EXPECT_EQ(engine().state().balance, 62.5);
  EXPECT_EQ(engine().state().bank, 0.0);
  EXPECT_EQ(engine().state().harvests, 0);

  // Live: the balance waits for the next reconciliation.
  world_.executor->paper = false;
  set_ledger(7.0);
  updated = call("PATCH", "/config", R"({"harvest_enabled": false})").body["updated"];
  EXPECT_EQ(updated["bank_released"], Json({{"old", 7.0}, {"new", 0.0}}));
  // When the executor is live, only the bank is zeroed. The balance stays at 50.
  EXPECT_EQ(engine().state().balance, 50.0);
  EXPECT_EQ(engine().state().bank, 0.0);

  // Nothing banked: nothing released.
  updated = call("PATCH", "/config", R"({"harvest_enabled": false})").body["updated"];
  EXPECT_FALSE(updated.contains("bank_released"));
}

TEST_F(RoutesTest, SportSwitches) {
  EXPECT_EQ(call("POST", "/sports/NBA/disable").body,
            Json({{"sports_disabled", Json::array({"nba"})}}));
  // The name is lowercased, and the reply lists disabled sports in order: "mls" before "nba".
  EXPECT_EQ(call("POST", "/sports/mls/disable").body,
            Json({{"sports_disabled", Json::array({"mls", "nba"})}}));
  EXPECT_EQ(call("POST", "/sports/nba/enable").body,
            Json({{"sports_disabled", Json::array({"mls"})}}));
  const Reply unknown = call("POST", "/sports/XFL/disable");
  EXPECT_EQ(unknown.status, 400);
  // The unknown name is quoted as sent, uppercase kept, followed by the allowed list.
  EXPECT_EQ(unknown.body["detail"], "Unknown sport 'XFL'. Valid: " + py_list(sports_allowed()));
}

TEST_F(RoutesTest, ConfigSnapshotLeavesExcludedCategoriesOut) {
  ASSERT_EQ(
      call("PATCH", "/config", R"({"agnostic_exclude_categories": ["Golf", "tennis"]})").status,
      200);
  const Json config = call("GET", "/config").body;
  // The snapshot has 63 keys. Excluded names are stored lowercased and dropped from both the
  // category list and its label map.
  EXPECT_EQ(config.size(), 63u);
  EXPECT_EQ(config["agnostic_exclude_categories"], Json::array({"golf", "tennis"}));
  const Json& categories = config["sport_categories"];
  EXPECT_EQ(std::find(categories.begin(), categories.end(), "golf"), categories.end());
  EXPECT_FALSE(config["sport_category_labels"].contains("golf"));
  EXPECT_EQ(config["sport_category_labels"].size(), categories.size());
  EXPECT_EQ(
      config["progress_capable_categories"],
      Json::array({"combat", "cricket", "baseball", "basketball", "hockey", "football", "soccer"}));
  EXPECT_EQ(config["sports_available"].size(), 21u);
  EXPECT_EQ(config["pushover_kinds_available"].size(), 16u);
}

TEST_F(RoutesTest, TheConfigBodyFollowsEveryKindOfChange) {
  ScopedEnv token("VELTRIX_PUSHOVER_TOKEN", std::nullopt);
  ScopedEnv user("VELTRIX_PUSHOVER_USER", std::nullopt);
  // Declared after the outer unsetting guards, so these are destroyed first. The push keys are
  // removed before the outer guards restore the original environment.
  std::optional<ScopedEnv> push_token, push_user;
  const auto patch = [&](const char* body) {
    // The lambda keeps the body pointer, which points at a string literal that lives for the whole
    // program. An ASSERT inside only returns from the lambda, but it still marks the test failed.
    return [this, body] { ASSERT_EQ(call("PATCH", "/config", body).status, 200) << body; };
  };
  struct Change {
    std::string what;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"none yet", [] {}},
      {"a patch", patch(R"({"tp_pct": 0.1, "sl_pct_overrides": {"Hockey": 0.2}})")},
      {"a strategy pick", patch(R"({"strategy": "simple_underdogs"})")},
      {"an excluded category", patch(R"({"agnostic_exclude_categories": ["golf"]})")},
      {"a league switch", [this] { ASSERT_EQ(call("POST", "/sports/nba/disable").status, 200); }},
      {"a deposit", [this] { ASSERT_EQ(call("POST", "/paper/deposit?amount=5").status, 200); }},
      {"harvesting off", patch(R"({"harvest_enabled": false})")},
      {"push keys set",
       [&] {
         push_token.emplace("VELTRIX_PUSHOVER_TOKEN", "app-token");
         push_user.emplace("VELTRIX_PUSHOVER_USER", "user-key");
       }},
      {"a change by the engine itself",
       [this] { engine().change_config([](Config& c) { c.max_positions = 3; }); }},
  };
  for (const Change& change : changes) {
    change.make();
    // The expected body is built fresh from the engine's current config and push state after each
    // change. A GET body cached by the router must therefore change with every kind of change,
    // including one made directly through change_config.
    const std::string fresh =
        dump_json(config_snapshot(*engine().config().get(), pushover_configured()));
    EXPECT_EQ(call("GET", "/config").raw.body, fresh) << change.what;
    // The second GET checks that a repeated read returns the same bytes.
    EXPECT_EQ(call("GET", "/config").raw.body, fresh) << change.what << ", asked again";
  }
  EXPECT_EQ(call("GET", "/config").body["pushover_configured"], true);
  EXPECT_EQ(call("GET", "/config").body["max_positions"], 3);
}

TEST_F(RoutesTest, ScanNowAndShutdown) {
  engine().running() = true;
  EXPECT_EQ(call("POST", "/scan-now").body, Json({{"triggered", true}}));
  EXPECT_TRUE(engine().scan_now_event().is_set());
  // Clearing the event here means the check after shutdown proves that shutdown sets it on its
  // own.
  engine().scan_now_event().clear();
  EXPECT_TRUE(engine().running());

  EXPECT_EQ(call("POST", "/shutdown").body, Json({{"shutdown", true}}));
  // Shutdown clears running and also sets the scan-now event.
  EXPECT_FALSE(engine().running());
  EXPECT_TRUE(engine().scan_now_event().is_set());
}

TEST_F(RoutesTest, DryRunSwitches) {
  // The stand-in executor has no exchange credentials: it may not go live.
  const Reply off = call("POST", "/dry-run/off");
  EXPECT_EQ(off.status, 400);
  // rfind with position 0 works as a starts-with check on the detail message.
  EXPECT_EQ(off.body["detail"].get<std::string>().rfind("Cannot enable LIVE mode: executor was "
                                                        "initialized without credentials.  Restart",
                                                        0),
            0u);
  // A refused switch leaves the executor in paper mode.
  EXPECT_TRUE(world_.executor->paper);

  world_.executor->paper = false;
  engine().dry_run() = false;
  EXPECT_EQ(call("POST", "/dry-run/on").body,
            Json({{"dry_run", true}, {"paper_mode", true}, {"was_paper", false}}));
  EXPECT_TRUE(world_.executor->paper);
  EXPECT_TRUE(engine().dry_run());
  EXPECT_EQ(call("POST", "/dry-run/on").body["was_paper"], true);
}

class LockedRoutesTest : public RoutesTest {
 protected:
  static Config locked() {
    Config config;
    // force_paper locks the engine into simulation for every test in this fixture.
    config.force_paper = true;
    return config;
  }
  LockedRoutesTest() : RoutesTest(locked()) {}
};

TEST_F(LockedRoutesTest, SimulationLockedEngineCannotGoLive) {
  const Reply reply = call("POST", "/dry-run/off");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body,
            Json({{"detail", "This bot is simulation-locked (--dry-run) and cannot go live."}}));
  // Going to paper is still allowed while locked. Only leaving paper is refused.
  EXPECT_EQ(call("POST", "/dry-run/on").status, 200);
}

}  // namespace
}  // namespace quorvane::control
