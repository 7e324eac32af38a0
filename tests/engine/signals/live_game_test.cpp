/*
 * Tests the live-game model against hand-built games and JSON: the fixed league table, minutes
 * remaining per clock kind, the home-win probability and the parsing of one ESPN event or a whole
 * scoreboard into LiveGame values. The game() helper fills only the sport, period, clock, short
 * detail and scores, which is all the clock and probability cases need. Parse tests start from one
 * well-formed in-progress event and change one field at a time through a JSON pointer, so each
 * case isolates a single rule for keeping or dropping a game.
 */
#include "engine/signals/live_game.h"

#include <gtest/gtest.h>

#include "engine/model/json.h"

namespace quorvane {
namespace {

// Scores default to 0 and the detail to "", so clock cases need only sport, period and clock.
LiveGame game(const std::string& sport, int period, const std::string& clock,
              const std::string& detail = "", int home_score = 0, int away_score = 0) {
  LiveGame g;
  g.sport = sport;
  g.period = period;
  g.clock = clock;
  g.short_detail = detail;
  g.home.score = home_score;
  g.away.score = away_score;
  return g;
}

TEST(LiveGame, LeagueTableHasTheTwentyOneLeaguesInOrder) {
  const auto& table = league_table();
  // The table has a fixed count and order: "nba" is first and "scottishprem" last.
  ASSERT_EQ(table.size(), 21u);
  EXPECT_STREQ(table.front().key, "nba");
  EXPECT_STREQ(table.back().key, "scottishprem");
  ASSERT_NE(find_league("ncaam"), nullptr);
  EXPECT_STREQ(find_league("ncaam")->path, "basketball/mens-college-basketball/scoreboard");
  // Lookup is by exact key, so the near miss "ncaamb" gives null.
  EXPECT_EQ(find_league("ncaamb"), nullptr);
}

TEST(LiveGame, MinutesRemainingByClockKind) {
  struct Case {
    const char* what;
    LiveGame g;
    double minutes;
  };
  // Countdown sports add the clock to the full periods still to come: NBA 3rd at 4:30 is 4.5 + 12
  // = 16.5, and NHL 1st at 13:12 is 13.2 + 2 × 20 = 53.2. A clock without a colon counts half a
  // period (2nd: 24 + 6), a three-part clock "1:02:03" gives 6, period 0 gives the full game, and
  // overtime gives 0.5 whatever its clock.
  const Case cases[] = {
      // countdown
      {"nba 4th 12:00", game("nba", 4, "12:00"), 12.0},
      {"nba 3rd 4:30", game("nba", 3, "4:30"), 16.5},
      {"nba clock without colon counts half a period", game("nba", 2, "45.2"), 24.0 + 6.0},
      {"nba clock with blanks", game("nba", 4, " 0:30 "), 0.5},
      {"nba clock of three parts", game("nba", 4, "1:02:03"), 6.0},
      {"nba before tip-off", game("nba", 0, "12:00"), 48.0},
      {"nba overtime", game("nba", 5, "3:00"), 0.5},
      {"nhl overtime", game("nhl", 4, "4:12"), 0.5},
      {"nhl 1st 13:12", game("nhl", 1, "13:12"), 40.0 + 13.2},
      // baseball: innings
      {"Top 1st", game("mlb", 1, "0:00", "Top 1st"), 9.0},
      {"Mid 5th", game("mlb", 5, "0:00", "Mid 5th"), 4.5},
      {"Bot 9th", game("mlb", 9, "0:00", "Bot 9th"), 0.5},
      {"Bottom 3rd", game("mlb", 3, "", "Bottom 3rd"), 6.5},
      {"End 5th takes no half", game("mlb", 5, "0:00", "End 5th"), 5.0},
      {"extra innings", game("mlb", 10, "0:00", "Top 10th"), 0.3},
      {"baseball before the first pitch", game("mlb", 0, "", ""), 9.0},
      // countup (soccer)
      {"20:30 in the 2nd half", game("epl", 2, "20:30"), 24.5},
      {"match minute 58' in the 2nd half", game("mls", 2, "58'"), 32.0},
      {"match minute 45' at the start of the 2nd half", game("mls", 2, "45'"), 45.0},
      {"13' in the 1st half", game("mls", 1, "13'"), 77.0},
      {"stoppage 45'+2' in the 1st half", game("epl", 1, "45'+2'"), 45.0},
      {"clock without digits is minute 0 of the period", game("epl", 2, "HT"), 45.0},
      {"past full time", game("epl", 2, "95'"), 0.0},
      {"extra time", game("epl", 3, "100'"), 0.5},
      {"soccer before kick-off", game("epl", 0, "0'"), 90.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(minutes_remaining(c.g), c.minutes, 1e-9) << c.what;
}

TEST(LiveGame, HomeWinProbability) {
  struct Case {
    const char* what;
    LiveGame g;
    double p;
    double tolerance;
  };
  // Results are held within [0.001, 0.999]. With 0.05 minutes or less left the model is skipped:
  // level gives 0.5, and a home lead or deficit gives 0.99 or 0.01. At 0:04 (about 0.067 minutes)
  // the model still runs, giving about 0.50248 for a level score.
  const Case cases[] = {
      {"nba home +5 with 12 left", game("nba", 4, "12:00", "", 85, 80), 0.8203, 5e-5},
      {"nba level at tip-off", game("nba", 1, "12:00", "", 0, 0), 0.5662, 5e-5},
      {"epl home +1 with 30 left", game("epl", 2, "60'", "", 1, 0), 0.9345, 5e-5},
      {"clamped high", game("nba", 4, "1:00", "", 120, 90), 0.999, 0},
      {"clamped low", game("nba", 4, "1:00", "", 90, 120), 0.001, 0},
      // 0.05 minutes (3 seconds) or less: the lead decides
      {"level at the end", game("nba", 4, "0:03", "", 100, 100), 0.5, 0},
      {"home ahead at the end", game("nba", 4, "0:03", "", 101, 100), 0.99, 0},
      {"home behind at the end", game("nba", 4, "0:00", "", 99, 100), 0.01, 0},
      {"4 seconds left still uses the model", game("nba", 4, "0:04", "", 100, 100), 0.50248, 5e-5},
  };
  for (const Case& c : cases) EXPECT_NEAR(fair_prob_home_wins(c.g), c.p, c.tolerance) << c.what;
}

TEST(LiveGame, ParseEventKeepsOnlyWellFormedGamesInProgress) {
  const ReadJson base = ReadJson::parse(R"({
    "competitions": [{
      "status": {"displayClock": "4:30", "period": 3,
                 "type": {"state": "in", "shortDetail": "4:30 - 3rd"}},
      "competitors": [
        {"homeAway": "away", "score": "88",
         "team": {"displayName": "Houston Rockets", "shortDisplayName": "Rockets",
                  "name": "Rockets", "location": "Houston", "abbreviation": "HOU"}},
        {"homeAway": "home", "score": "91",
         "team": {"displayName": "Oklahoma City Thunder", "shortDisplayName": "Thunder",
                  "name": "Thunder", "location": "Oklahoma City", "abbreviation": "OKC"}}
      ]}]})");

  const auto parsed = parse_event("nba", base);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sport, "nba");
  EXPECT_EQ(parsed->home.display, "Oklahoma City Thunder");
  EXPECT_EQ(parsed->home.score, 91);
  EXPECT_EQ(parsed->away.score, 88);
  // Names come in this order: display name, short name, location, abbreviation. "Thunder" appears
  // once even though two fields carry it.
  EXPECT_EQ(parsed->home.names,
            (std::vector<std::string>{"Oklahoma City Thunder", "Thunder", "Oklahoma City", "OKC"}));
  EXPECT_EQ(parsed->clock, "4:30");
  EXPECT_EQ(parsed->period, 3);
  EXPECT_EQ(parsed->short_detail, "4:30 - 3rd");

  struct Case {
    const char* what;
    const char* pointer;  // JSON pointer to change
    ReadJson value;
    bool keeps;
  };
  // Dropped: any state but "in", fewer than two competitors, no home side, a score text that is
  // not a number, a score or status of the wrong JSON type. Kept: an empty score reads 0, "12.7"
  // is cut to 12, a numeric score is taken as is, and a period given as text is read.
  const Case cases[] = {
      {"scheduled", "/competitions/0/status/type/state", "pre", false},
      {"finished", "/competitions/0/status/type/state", "post", false},
      {"no competitions", "/competitions", ReadJson::array(), false},
      {"one competitor", "/competitions/0/competitors", ReadJson::parse(R"([{"homeAway":"home"}])"),
       false},
      {"no home side", "/competitions/0/competitors/1/homeAway", "away", false},
      {"score not a number", "/competitions/0/competitors/1/score", "abc", false},
      {"score of a wrong type", "/competitions/0/competitors/1/score", ReadJson::object(), false},
      {"status of a wrong type", "/competitions/0/status", "in", false},
      {"empty score counts 0", "/competitions/0/competitors/1/score", "", true},
      {"fractional score is cut", "/competitions/0/competitors/1/score", "12.7", true},
      {"numeric score", "/competitions/0/competitors/1/score", 7, true},
      {"period as text", "/competitions/0/status/period", "2", true},
  };
  for (const Case& c : cases) {
    ReadJson event = base;
    // Assigning through a JSON pointer replaces the value at that path in the copy, so each case
    // differs from the base by exactly one field.
    event[ReadJson::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(parse_event("nba", event).has_value(), c.keeps) << c.what;
  }

  // Missing period, clock and score are not errors: they default to 0, "" and 0, and the game is
  // kept.
  ReadJson missing = base;
  missing["competitions"][0]["status"].erase("period");
  missing["competitions"][0]["status"].erase("displayClock");
  missing["competitions"][0]["competitors"][1].erase("score");
  const auto defaults = parse_event("nba", missing);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->period, 0);
  EXPECT_EQ(defaults->clock, "");
  EXPECT_EQ(defaults->home.score, 0);
}

TEST(LiveGame, ParseScoreboardNeedsAJsonObject) {
  std::string error;
  // A body that is not JSON fails and sets the error text; a JSON array fails too, because the top
  // level must be an object.
  EXPECT_FALSE(parse_scoreboard("nba", "<html>busy</html>", &error));
  EXPECT_EQ(error, "response is not JSON");
  EXPECT_FALSE(parse_scoreboard("nba", "[]", &error));
  // A null "events" gives an empty list rather than a failure, and non-object entries or events
  // with no competitions are skipped.
  const auto none = parse_scoreboard("nba", R"({"events": null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const auto skipped = parse_scoreboard("nba", R"({"events": [1, "x", {"competitions": []}]})");
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->empty());
}

}  // namespace
}  // namespace quorvane
