// The built engine on paper with market_favorites and a least match progress,
// against the fake exchange, ESPN and SofaScore: tennis, combat and cricket
// markets are refused until their live match has gone far enough, then
// bought; finished matches get no figure; with every tennis feed down the
// reason is feed_down(tennis), each feed asked once per transport and
// address, then rested with one warning. Read from the tick's reject line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fakes/fake_espn.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/fake_sofascore.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// These are the series tickers the fake exchange lists; SetUp gives each one its own market rows.
constexpr const char* kWta = "KXWTAMATCH";
constexpr const char* kUfc = "KXUFCFIGHT";
constexpr const char* kCricket = "KXCRICKETT20IMATCH";

// The trailing notes give the state the fixtures put each match in, and every expected reject and
// holding rests on them. For example, 5 of 22 games is about 23%, which is above a least of 20%.
const char* kBogdan = "KXWTAMATCH-26MAR14BOGBLI-BOG";         // live, 1-4: 5 of 22 games
const char* kBucsa = "KXWTAMATCH-26MAR14BUCBLI-BUC";          // live, no games yet
const char* kFett = "KXWTAMATCH-26MAR14FETGAR-FET";           // finished
const char* kCaceres = "KXUFCFIGHT-22DEC17CACERO-CAC";        // live, round 1 at 2:27
const char* kMorozov = "KXUFCFIGHT-22DEC17MORNEW-MOR";        // finished
const char* kIndia = "KXCRICKETT20IMATCH-26MAR14INDAUS-IND";  // T20, 30 of 40 overs

// A live T20 scoreboard in ESPN's cricket layout.
std::string cricket_scoreboard() {
  // Builds one cricket competitor from a display name, an abbreviation and its innings lines.
  auto team = [](const char* name, const char* abbreviation, json lines) {
    return json{{"team", {{"displayName", name}, {"abbreviation", abbreviation}}},
                {"linescores", std::move(lines)}};
  };
  // India has finished 20 overs in innings 1 and Australia is 10 overs into innings 2. A T20
  // reader therefore counts 30 of 40 overs, 0.75, which is above both leasts the tests use.
  return json{
      {"events",
       json::array(
           {{{"status", {{"type", {{"state", "in"}}}}},
             {"competitions",
              json::array(
                  {{{"class", {{"eventType", "T20"}}},
                    {"competitors",
                     json::array(
                         {team("India", "IND", json::array({{{"period", 1}, {"overs", 20.0}}})),
                          team("Australia", "AUS",
                               json::array({{{"period", 2}, {"overs", 10.0}}}))})}}})}}})}}
      .dump();
}

// Each test gets fresh fakes and a fresh data directory. The engine only runs once start_engine is
// called, so a test can change fake replies before the first tick.
class ProgressBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three series with market rows. Fett, Morozov and Bucsa exist so the reject line shows the
    // finished and too-early reasons beside the bought markets.
    exchange_.set_series(series_rows({{kWta, "WTA"}, {kUfc, "UFC"}, {kCricket, "T20I"}}));
    exchange_.set_markets(
        kWta,
        market_rows(
            {{.ticker = kBogdan, .title = "Will Ana Bogdan beat Anna Blinkova?", .volume = 9000},
             {.ticker = kBucsa, .title = "Will Cristina Bucsa beat Anna Blinkova?", .volume = 8000},
             {.ticker = kFett, .title = "Will Jana Fett beat Joanna Garland?", .volume = 7000}}));
    exchange_.set_markets(
        kUfc,
        market_rows(
            {{.ticker = kCaceres, .title = "Will Alex Caceres beat Julian Erosa?", .volume = 6000},
             {.ticker = kMorozov,
              .title = "Will Sergey Morozov beat Journey Newson?",
              .volume = 5000}}));
    exchange_.set_markets(
        kCricket,
        market_rows({{.ticker = kIndia, .title = "Will India beat Australia?", .volume = 4000}}));
    // These are ESPN replies for the WTA, UFC and cricket paths. The WTA and UFC replies are
    // recorded fixtures; the cricket reply is the synthetic board above.
    espn_.set_reply("tennis/wta/scoreboard", 200,
                    read_fixture("espn/tennis_wta_events_2022_2023.json"));
    espn_.set_reply("mma/ufc/scoreboard", 200, read_fixture("espn/mma_ufc_event_2022.json"));
    espn_.set_reply("cricket/21266/scoreboard", 200, cricket_scoreboard());
  }

  // Assertions read only a few parsed lines, so on failure the whole engine stderr is dumped to
  // show why.
  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  // least is passed through as text, so "0.2" means a least of 20% progress. The environment
  // points ESPN, both SofaScore hosts and the exchange at the fakes, which keeps the engine off
  // the network.
  void start_engine(const std::string& least) {
    const EngineCommand command{.data_dir = dir_.path(),
                                .exchange = exchange_.base_url(),
                                .strategy = "market_favorites",
                                .interval = 1,
                                .extra = {"--agnostic-min-progress", least}};
    auto env = offline_env(dir_.path(), espn_.base_url());
    env["QUORVANE_SOFASCORE_API_HOST"] = sofa_.api_url();
    env["QUORVANE_SOFASCORE_WEB_HOST"] = sofa_.web_url();
    env["QUORVANE_KALSHI_HOST"] = exchange_.base_url();
    engine_ = std::make_unique<EngineProcess>(command.args(), env);
  }

  // The search resumes one character past each hit, so overlapping occurrences are counted too. It
  // counts over everything the engine has written to stderr so far.
  int count_in_log(const std::string& text) const {
    const std::string log = engine_->err();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // A tick is counted by its "  candidates: " line. The wait is relative to the count at the call,
  // so it also works after earlier ticks, and it gives up after 60 seconds.
  bool wait_ticks(int ticks) {
    const int seen = count_in_log("  candidates: ");
    return eventually([&] { return count_in_log("  candidates: ") >= seen + ticks; }, 60s);
  }

  // The first tick's reject line.
  std::string first_rejects() const {
    // Only the first occurrence is taken, so later ticks never replace it. An empty string means
    // no tick has printed a reject line yet.
    const std::string log = engine_->err();
    const auto at = log.find("  sports reject: ");
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at) - at);
  }

  // Parsing without exceptions turns a missing or half-written state file into a non-object, which
  // reads as no positions instead of throwing while the engine writes. Sorting makes comparisons
  // ignore order: KXCRICKET sorts before KXUFC, which sorts before KXWTA.
  std::vector<std::string> held() const {
    std::ifstream in(dir_ / "veltrix_paper_state.json");
    const json doc = json::parse(in, nullptr, false);
    std::vector<std::string> out;
    if (doc.is_object())
      for (const json& p : doc.value("open_positions", json::array()))
        out.push_back(p.value("market_id", ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so engine_ goes first while the fakes are still there
  // to serve it.
  FakeExchange exchange_;
  FakeEspn espn_;
  FakeSofascore sofa_;
  TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

// At a least of 0.2, Bucsa (0%) and Caceres (about 16%) are too early, Fett finds no live tennis
// match and Morozov's bout is post. Only Bogdan (about 23%) and India (75%) qualify.
TEST_F(ProgressBlackBox, LiveMatchesPastTheLeastAreBought) {
  start_engine("0.2");
  ASSERT_TRUE(wait_ticks(1));
  const std::string rejects = first_rejects();
  for (const char* reason : {"match_too_early(0%<20%)=1", "match_too_early(16%<20%)=1",
                             "no_feed_match(tennis)=1", "feed_state(post)(combat)=1"})
    EXPECT_NE(rejects.find(reason), std::string::npos) << reason << " in " << rejects;
  // Buying can land after the first tick's reject line, so holdings are polled rather than read
  // once.
  ASSERT_TRUE(eventually([&] { return held().size() == 2; }));
  EXPECT_EQ(held(), (std::vector<std::string>{kIndia, kBogdan}));

  // A lower least lets the fight in too.
  engine_.reset();
  // Without removing the state file, the second run would start already holding the first run's
  // positions.
  std::filesystem::remove(dir_ / "veltrix_paper_state.json");
  start_engine("0.1");
  ASSERT_TRUE(wait_ticks(1));
  // At 0.1 the fight's 16% passes, giving three holdings. Bucsa's 0% is still below 10%.
  ASSERT_TRUE(eventually([&] { return held().size() == 3; })) << first_rejects();
  EXPECT_EQ(held(), (std::vector<std::string>{kIndia, kCaceres, kBogdan}));
  EXPECT_NE(first_rejects().find("match_too_early(0%<10%)=1"), std::string::npos);
}

// Every ESPN tennis and MMA path returns 503, the SofaScore API and web hosts fail, and the
// exchange's milestones endpoint fails for the next 1000 calls. That leaves every tennis source
// down.
TEST_F(ProgressBlackBox, EveryTennisFeedDown) {
  for (const char* path : {"tennis/atp/scoreboard", "tennis/wta/scoreboard", "mma/ufc/scoreboard"})
    espn_.set_reply(path, 503, R"({"error": "down"})");
  sofa_.set_reply(SofascoreHost::kApi, 403, R"({"error": {"code": 403}})");
  sofa_.set_reply(SofascoreHost::kWeb, 503, R"({"error": {"code": 503}})");
  exchange_.fail_next("/milestones", 1000, 500);
  start_engine("0.2");
  // Four ticks give the engine time to retry and then rest. The request counts below then show
  // that the later ticks asked nothing more.
  ASSERT_TRUE(wait_ticks(4));

  const std::string rejects = first_rejects();
  // All three WTA markets and both UFC markets are refused with feed_down.
  EXPECT_NE(rejects.find("feed_down(tennis)=3"), std::string::npos) << rejects;
  EXPECT_NE(rejects.find("feed_down(combat)=2"), std::string::npos) << rejects;
  // Each address: the HTTP client, then curl; then the feed rests.
  EXPECT_EQ(espn_.request_count("tennis/atp/scoreboard"), 2);
  EXPECT_EQ(espn_.request_count("tennis/wta/scoreboard"), 2);
  EXPECT_EQ(espn_.request_count("mma/ufc/scoreboard"), 2);
  EXPECT_EQ(sofa_.request_count(SofascoreHost::kApi), 2);
  EXPECT_EQ(sofa_.request_count(SofascoreHost::kWeb), 2);
  // The exchange's milestones endpoint is asked only once, unlike the ESPN and SofaScore
  // addresses, which are each asked twice.
  EXPECT_EQ(exchange_.request_count("/milestones"), 1);
  // Each feed key logs exactly one warning across all four ticks, not one per tick.
  for (const char* key : {"tennis_atp", "tennis_wta", "tennis_kalshi", "tennis", "combat"})
    EXPECT_EQ(count_in_log(std::string("[LIVE-PROGRESS] ") + key + " feed: "), 1) << key;

  // The header sets: ESPN gets the client library's own identification,
  // SofaScore a browser's with its site as Referer and Origin.
  for (const FakeEspnRequest& r : espn_.requests()) {
    // rfind with start 0 is a prefix test, so the User-Agent must begin with "libcurl/".
    EXPECT_EQ(r.header("User-Agent").value_or("").rfind("libcurl/", 0), 0u);
    EXPECT_FALSE(r.header("Accept-Language").has_value());
  }
  for (const FakeSofascoreRequest& r : sofa_.requests()) {
    EXPECT_EQ(r.header("Referer"), sofa_.web_url() + "/");
    EXPECT_EQ(r.header("Origin"), sofa_.web_url());
    EXPECT_EQ(r.header("Accept-Language"), "en-US,en;q=0.9");
  }
}

}  // namespace
}  // namespace quorvane::testing
