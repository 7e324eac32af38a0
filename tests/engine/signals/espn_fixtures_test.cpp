// Real ESPN scoreboard responses: every in-progress game parses, has a
// plausible clock and a win probability strictly between 0 and 1.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/signals/live_game.h"
#include "engine/signals/sports_live_model.h"
#include "tests/fakes/fake_espn.h"
#include "tests/support/engine_process.h"

namespace quorvane {
namespace {

// Reads a recorded response from the fixture tree under "espn/"; the test below treats an empty
// body as a failed read and stops that case.
std::string fixture(const std::string& name) { return testing::read_fixture("espn/" + name); }

// Counts in-progress events from the raw JSON, apart from parse_scoreboard, so the expected live
// count is checked against the file itself as well as against the parser. Only the first
// competition's status state equal to "in" counts; a missing state reads as "" and does not count.
int in_progress_events(const std::string& body) {
  int n = 0;
  const nlohmann::json doc = nlohmann::json::parse(body);
  for (const auto& event : doc["events"])
    if (event["competitions"][0]["status"]["type"].value("state", "") == "in") ++n;
  return n;
}

// A game whose minutes remaining must match to 1e-9, found by the home side's display name.
struct Known {
  std::string home;
  double minutes;
};

struct FixtureCase {
  const char* file;
  const char* league;
  int live;                  // in-progress events in the file
  std::vector<Known> known;  // a few games checked exactly
};

TEST(EspnFixtures, EveryGameInProgressParses) {
  // Each known time is minutes left as the fixture's clock reads. The NFL entry of 0.8 is 48
  // seconds, and the NBA entry is two full 12-minute periods plus 98 seconds.
  const FixtureCase cases[] = {
      {"nfl_scoreboard_2022wk1.json",
       "nfl",
       8,
       {{"Atlanta Falcons", 0.8}, {"Detroit Lions", 7.75}}},
      {"nhl_scoreboard_2022-09-25.json",
       "nhl",
       5,
       {{"Arizona Coyotes", 9.05}, {"San Jose Sharks", 53.2}}},
      {"soccer_usa1_mls_scoreboard_2022-09-17.json",
       "mls",
       4,
       {{"New England Revolution", 32.0},
        {"Chicago Fire FC", 45.0},
        {"Sporting Kansas City", 77.0}}},
      {"nba_events_2022.json", "nba", 1, {{"Toronto Raptors", 24.0 + 98.0 / 60}}},
      {"mlb_events_2022.json", "mlb", 1, {{"Milwaukee Brewers", 4.0}}},
  };
  for (const FixtureCase& c : cases) {
    const std::string body = fixture(c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    // An empty optional means the body did not parse; otherwise the list holds only the games kept
    // as in progress, so its size must equal the live count.
    const auto games = parse_scoreboard(c.league, body);
    ASSERT_TRUE(games) << c.file;
    EXPECT_EQ(static_cast<int>(games->size()), c.live) << c.file;
    EXPECT_EQ(in_progress_events(body), c.live) << c.file;
    // Dereferenced without a check: find_league gives null for an unknown key, so every case's
    // league must be a key of the table.
    const LeagueRow& row = *find_league(c.league);
    for (const LiveGame& g : *games) {
      const double m = minutes_remaining(g);
      const double p = fair_prob_home_wins(g);
      EXPECT_GE(m, 0.0) << c.file << " " << g.home.display;
      EXPECT_LE(m, row.total_minutes) << c.file << " " << g.home.display;
      EXPECT_GT(p, 0.0) << c.file << " " << g.home.display;
      EXPECT_LT(p, 1.0) << c.file << " " << g.home.display;
      EXPECT_FALSE(g.home.names.empty());
      EXPECT_FALSE(g.away.display.empty());
    }
    for (const Known& k : c.known) {
      // Takes the first game with that home name; a missing team stops the case through ASSERT_NE
      // rather than dereferencing end().
      auto it = std::find_if(games->begin(), games->end(),
                             [&](const LiveGame& g) { return g.home.display == k.home; });
      ASSERT_NE(it, games->end()) << k.home;
      EXPECT_NEAR(minutes_remaining(*it), k.minutes, 1e-9) << k.home;
    }
  }
}

TEST(EspnFixtures, ModelTradesARealScoreboard) {
  testing::FakeEspn espn;
  // The fake answers the NFL scoreboard path with the recorded week-one board; espn_host below
  // points the model at the fake instead of the public service.
  espn.set_reply("football/nfl/scoreboard", 200, fixture("nfl_scoreboard_2022wk1.json"));
  Config c;
  c.sports_enabled = true;
  c.strategy = "lognormal";
  c.espn_host = espn.base_url();
  SharedConfig config(c);
  SportsLiveModel model(config);

  Market m;
  m.condition_id = "KXNFLGAME-22SEP11NOATL-ATL";
  m.question = "Will the Atlanta Falcons beat the New Orleans Saints?";
  m.yes_price = 0.70;
  m.no_price = 0.32;
  // The fair price of about 0.8958 lies above the YES price of 0.70, so the signal buys YES.
  const auto signal = model.analyze(m);
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->side, "YES");
  EXPECT_EQ(signal->source, "sports_nfl");
  EXPECT_NEAR(signal->fair_price, 0.8958, 5e-4);  // 26-24 with 0:48 left
  // Only the first 47 characters are pinned, the league, matchup and scores; the rest of the
  // rationale may change without breaking this test.
  EXPECT_EQ(signal->rationale.substr(0, 47), "NFL New Orleans Saints 24 @ Atlanta Falcons 26 ");
}

}  // namespace
}  // namespace quorvane
