// The sports model and the signal engine against the fake ESPN scoreboards.
#include "engine/signals/sports_live_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/base/text.h"
#include "engine/signals/signal_engine.h"
#include "tests/fakes/fake_espn.h"

namespace quorvane {
namespace {

using testing::FakeEspn;

// Scoreboard path the fake serves the NBA reply under; tests count requests against it to see how
// often the model reads that league.
constexpr const char* kNbaPath = "basketball/nba/scoreboard";
constexpr const char* kOkcFirst = "Will the Oklahoma City Thunder beat the Houston Rockets?";

// One in-progress NBA game: OKC (home) 85 - Houston 80, 12:00 left in the 4th.
std::string nba_scoreboard() {
  // The first event is the live game the markets are matched to; the second is already in the
  // "post" state and carries no competitors, and the tests below still expect the live game to
  // produce a signal alongside it.
  return nlohmann::json::parse(R"({"events": [{
    "competitions": [{
      "status": {"displayClock": "12:00", "period": 4,
                 "type": {"state": "in", "shortDetail": "12:00 - 4th"}},
      "competitors": [
        {"homeAway": "home", "score": "85",
         "team": {"displayName": "Oklahoma City Thunder", "name": "Thunder", "abbreviation": "OKC"}},
        {"homeAway": "away", "score": "80",
         "team": {"displayName": "Houston Rockets", "name": "Rockets", "abbreviation": "HOU"}}]}]},
    {"competitions": [{"status": {"type": {"state": "post"}}}]}]})")
      .dump();
}

Market nba_market(const std::string& suffix, const std::string& question = kOkcFirst,
                  double yes = 0.70, double no = 0.32) {
  Market m;
  // The KXNBAGAME prefix in the condition id is what DisabledLeagueCostsNoRequest strips to remove
  // the league hint; without it every enabled league is read.
  m.condition_id = "KXNBAGAME-26MAR14HOUOKC-" + suffix;
  m.category = "KXNBAGAME";
  m.question = question;
  // At the default 0.70 the YES price sits below the simple_favorites band until that test lowers
  // the band's floor to 0.6.
  m.yes_price = yes;
  m.no_price = no;
  return m;
}

// Linear search over the drained (reason, count) pairs; an absent reason counts as 0, so tests can
// assert that nothing was rejected for it.
int count_of(const RejectStats& stats, const std::string& reason) {
  for (const auto& [r, n] : stats.counts)
    if (r == reason) return n;
  return 0;
}

class SportsModel : public ::testing::Test {
 protected:
  // Host points at the fake, so every scoreboard read lands in `espn` and can be counted; the
  // strategy and cost here fix the edge that StrategyAndSwitchesAreReadPerMarket expects.
  SportsModel() {
    Config c;
    c.sports_enabled = true;
    c.strategy = "lognormal";
    c.effective_roundtrip_cost = 0.035;
    c.espn_host = espn.base_url();
    config.replace(c);
    espn.set_reply(kNbaPath, 200, nba_scoreboard());
  }

  FakeEspn espn;
  SharedConfig config;
  // Injected clock read through the lambda below, so tests move time by assignment instead of
  // sleeping; the starting value only matters as a base to add to.
  std::atomic<double> now{1'773'518'400.0};
  // Declared after `espn`, `config` and `now`, so those members exist before the model is built
  // and before its clock lambda can read `now`.
  SportsLiveModel model{config, nullptr, [this] { return now.load(); }};
};

TEST_F(SportsModel, DisabledLeagueCostsNoRequest) {
  // The league is checked before any request: the reject names the league key and the fake sees no
  // request.
  config.update([](Config& c) { c.sports_disabled = {"nba"}; });
  EXPECT_FALSE(model.analyze(nba_market("OKC")));
  EXPECT_TRUE(espn.requests().empty());
  EXPECT_EQ(count_of(model.drain_reject_stats(), "sport_disabled(nba)"), 1);

  // Without a league hint every enabled league is read, the disabled one not.
  Market plain = nba_market("OKC");
  plain.condition_id = "OKC-HOU";
  model.analyze(plain);
  // One request per enabled league and none for nba; the 20 requests match the 20 entries in
  // enabled_sports.
  EXPECT_EQ(espn.requests().size(), 20u);
  EXPECT_EQ(espn.request_count(kNbaPath), 0);
  EXPECT_EQ(model.enabled_sports().size(), 20u);
}

TEST_F(SportsModel, OneScoreboardReadPerLeaguePerWindow) {
  // Both sides of the same game, and a repeat, share one cached scoreboard read.
  for (const char* side : {"OKC", "HOU", "OKC"}) model.analyze(nba_market(side));
  EXPECT_EQ(espn.request_count(kNbaPath), 1);
  EXPECT_EQ(espn.requests().size(), 1u);

  // 4.9 seconds after the first read, the cached scoreboard is still used.
  now = now + 4.9;
  model.analyze(nba_market("OKC"));
  EXPECT_EQ(espn.request_count(kNbaPath), 1);
  // 5.1 seconds in total since the first read, the cache has expired and the league is read again.
  now = now + 0.2;
  model.analyze(nba_market("OKC"));
  EXPECT_EQ(espn.request_count(kNbaPath), 2);
}

TEST_F(SportsModel, FailedReadIsNotCached) {
  // A 503 and then a non-JSON body each count as no live games, and neither is cached: every
  // analyze call fetches again, 3 requests and 3 rejects in all.
  espn.set_reply(kNbaPath, 503, R"({"error": "busy"})");
  EXPECT_FALSE(model.analyze(nba_market("OKC")));
  EXPECT_FALSE(model.analyze(nba_market("OKC")));
  EXPECT_EQ(espn.request_count(kNbaPath), 2);

  espn.set_reply(kNbaPath, 200, "<html>maintenance</html>");
  EXPECT_FALSE(model.analyze(nba_market("OKC")));
  EXPECT_EQ(espn.request_count(kNbaPath), 3);
  EXPECT_EQ(count_of(model.drain_reject_stats(), "no_live_games"), 3);

  // Once a good reply arrives it is cached, so two analyses add only one request (4 in total).
  espn.set_reply(kNbaPath, 200, nba_scoreboard());
  EXPECT_TRUE(model.analyze(nba_market("OKC")));
  EXPECT_TRUE(model.analyze(nba_market("OKC")));
  EXPECT_EQ(espn.request_count(kNbaPath), 4);
}

TEST_F(SportsModel, UnreachableScoreboardIsAnEmptyList) {
  // Nothing is expected to listen on port 1 of the loopback address; a refused connection reads as
  // an empty game list, not an error.
  config.update([](Config& c) { c.espn_host = "http://127.0.0.1:1/apis/site/v2/sports"; });
  EXPECT_FALSE(model.analyze(nba_market("OKC")));
  EXPECT_EQ(count_of(model.drain_reject_stats(), "no_live_games"), 1);
}

TEST_F(SportsModel, StrategyAndSwitchesAreReadPerMarket) {
  const auto signal = model.analyze(nba_market("OKC"));
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->source, "sports_nba");
  // Lognormal edge for OKC leading 85–80 with 12:00 left, YES at 0.70 and a 0.035 round-trip cost.
  EXPECT_NEAR(signal->edge, 0.0853, 5e-5);

  config.update([](Config& c) { c.strategy = "simple_favorites"; });
  // Config changes take effect on the next call, because the model reads the shared config for
  // each market.
  EXPECT_FALSE(model.analyze(nba_market("OKC")));  // 0.70 is below the band
  config.update([](Config& c) { c.simple_min_entry_price = 0.6; });
  EXPECT_EQ(model.analyze(nba_market("OKC"))->source, "sports_simple");

  config.update([](Config& c) { c.strategy = "market_favorites"; });
  EXPECT_FALSE(model.analyze(nba_market("OKC")));
  config.update([](Config& c) { c.sports_enabled = false; });
  EXPECT_FALSE(model.analyze(nba_market("OKC")));

  const RejectStats stats = model.drain_reject_stats();
  // One band reject each from simple_favorites and market_favorites, with the price shown to two
  // decimals in the reason.
  EXPECT_EQ(count_of(stats, "price_outside_band(p=0.70)"), 2);
  EXPECT_EQ(count_of(stats, "sports_disabled"), 1);
}

TEST_F(SportsModel, RejectCountsAndSamplesDrain) {
  const std::string long_question =
      "Will the Thunder \xE2\x80\x94 of Oklahoma City \xE2\x80\x94 beat the Rockets in Houston "
      "tonight?";
  // Four distinct long questions plus one empty one all count under the same reason.
  for (int i = 0; i < 4; ++i) model.reject("no_team_match", long_question + std::to_string(i));
  model.reject("no_live_games");
  model.reject("no_team_match", "");

  const RejectStats stats = model.drain_reject_stats();
  ASSERT_EQ(stats.counts.size(), 2u);
  // Reasons keep the order they were first seen in; the empty text still counts toward the 5.
  EXPECT_EQ(stats.counts[0], std::make_pair(std::string("no_team_match"), 5));
  EXPECT_EQ(stats.counts[1], std::make_pair(std::string("no_live_games"), 1));
  // Only no_team_match has samples: the reject without a text and the empty text leave none.
  ASSERT_EQ(stats.samples.size(), 1u);
  // Only 3 of the 4 non-empty texts are kept as samples.
  ASSERT_EQ(stats.samples[0].second.size(), 3u);
  // The question contains multi-byte em dashes, so truncation to 60 counts code points, not bytes.
  EXPECT_EQ(stats.samples[0].second[0], first_code_points(long_question, 60));
  EXPECT_EQ(code_point_count(stats.samples[0].second[0]), 60u);

  // Draining resets both counts and samples.
  EXPECT_TRUE(model.drain_reject_stats().empty());
}

TEST_F(SportsModel, DrainingFromAnotherThreadLosesNoCount) {
  constexpr int kMarkets = 300;
  std::atomic<bool> done{false};
  int drained = 0;
  // `drained` is touched only by the reader until join, so the main thread may add to it
  // afterwards.
  std::thread reader([&] {
    while (!done) drained += count_of(model.drain_reject_stats(), "no_team_match");
  });
  // No market matches the scoreboard teams, so each call adds one no_team_match while the reader
  // keeps draining; the totals must sum to exactly kMarkets.
  for (int i = 0; i < kMarkets; ++i)
    model.analyze(nba_market("X", "Will the Lakers beat the Celtics? #" + std::to_string(i)));
  done = true;
  reader.join();
  drained += count_of(model.drain_reject_stats(), "no_team_match");
  EXPECT_EQ(drained, kMarkets);
  // `now` never moves here, so all 300 calls share one scoreboard read.
  EXPECT_EQ(espn.request_count(kNbaPath), 1);
}

TEST(SignalEngine, AnswersOnlyWhenARealEdgeIsRequired) {
  FakeEspn espn;
  espn.set_reply(kNbaPath, 200, nba_scoreboard());
  Config c;
  c.sports_enabled = true;
  c.strategy = "lognormal";
  c.effective_roundtrip_cost = 0.035;
  c.espn_host = espn.base_url();
  c.require_real_edge = false;
  SharedConfig config(c);
  SignalEngine engine(config);

  // With require_real_edge off, the engine never consults the sports model: no request and no
  // reject stats.
  engine.prepare({});
  EXPECT_FALSE(engine.analyze(nba_market("OKC")));
  EXPECT_TRUE(espn.requests().empty());
  EXPECT_TRUE(engine.drain_reject_stats().empty());

  // Switching require_real_edge on through the shared config takes effect without rebuilding the
  // engine.
  config.update([](Config& next) { next.require_real_edge = true; });
  const auto signal = engine.analyze(nba_market("OKC"));
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->side, "YES");
  // The engine passes the sports model's reject stats through its own drain.
  EXPECT_FALSE(engine.analyze(nba_market("OKC", "Will the Lakers beat the Celtics?")));
  EXPECT_EQ(count_of(engine.drain_reject_stats(), "no_team_match"), 1);
}

TEST(SignalEngine, RejectSummaryLines) {
  RejectStats stats;
  // The two future_game(…) reasons with different hours should merge into one future_game* entry
  // counting 2 + 1 = 3.
  stats.counts = {{"no_team_match", 3},     {"future_game(20.0h)", 2}, {"tied_score", 1},
                  {"future_game(3.5h)", 1}, {"no_live_games", 3},      {"settled", 1}};
  stats.samples = {{"no_team_match", {"Will A beat B?", "Will C beat D?"}},
                   {"future_game(20.0h)", {"Will E beat F?"}},
                   {"tied_score", {"Will G beat H?"}},
                   {"settled", {"Will I beat J?"}}};
  // The expected summary lists counts from highest to lowest, and sample lines appear only for
  // no_team_match and tied_score, showing only the first no_team_match sample.
  EXPECT_EQ(
      reject_summary_lines(stats),
      (std::vector<std::string>{
          "  sports reject: future_game*=3, no_team_match=3, no_live_games=3, tied_score=1, "
          "settled=1",
          "    [no_team_match] e.g.  Will A beat B?", "    [tied_score] e.g.  Will G beat H?"}));

  RejectStats only_future;
  only_future.counts = {{"future_game(9.0h)", 4}};
  // With only future_game reasons there is a single summary line and no sample line; empty stats
  // give no lines at all.
  EXPECT_EQ(reject_summary_lines(only_future),
            std::vector<std::string>{"  sports reject: future_game*=4"});
  EXPECT_TRUE(reject_summary_lines(RejectStats{}).empty());
}

}  // namespace
}  // namespace quorvane
