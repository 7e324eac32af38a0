// Reading live-match feeds into boards: progress figures by feed, the real
// ESPN WTA and MMA fixtures, the exchange's tennis live details, and bodies
// of any shape.
#include "engine/signals/progress_boards.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::read_fixture;

// One ESPN tennis competition.
json tennis_competition(const std::string& a, const std::string& b, std::vector<int> sets_a,
                        std::vector<int> sets_b, const std::string& state) {
  // Set scores are stored under "value" as doubles, the way the feed sends them.
  auto side = [](const std::string& name, const std::vector<int>& sets) {
    json lines = json::array();
    for (int s : sets) lines.push_back({{"value", static_cast<double>(s)}});
    return json{{"athlete", {{"displayName", name}}}, {"linescores", lines}};
  };
  return {{"status", {{"type", {{"state", state}}}}},
          {"competitors", json::array({side(a, sets_a), side(b, sets_b)})}};
}

// Wraps the competitions in a single event whose own state defaults to "in", so tests can set a
// state per competition and fall back to the event's.
json board_of(std::vector<json> competitions, const std::string& event_state = "in") {
  return {{"events", json::array({{{"status", {{"type", {{"state", event_state}}}}},
                                   {"competitions", competitions}}})}};
}

// Returns nullopt for a missing or ambiguous match and for a match that is not live alike. Tests
// that need to tell these apart call unique_match directly.
std::optional<double> figure(const FeedBoard& board, const std::string& question,
                             const std::string& ticker = "KXWTAMATCH-26MAR14") {
  const FeedMatch* m = unique_match(board, market_names(question, ticker));
  if (m == nullptr || !m->live) return std::nullopt;
  return m->progress;
}

// Progress is games played divided by the games a match is expected to take. For example, 6-4 3-2
// is 15 games of 22. Once a side has won two sets and play goes on, 36 games are expected: 6-4 6-3
// 1-0 is 20 of 36.
TEST(ProgressBoards, EspnTennisGamesAgainstExpectedGames) {
  const json doc =
      board_of({tennis_competition("Iga Swiatek", "Aryna Sabalenka", {6, 3}, {4, 2}, "in"),
                tennis_competition("Coco Gauff", "Jessica Pegula", {6, 6, 1}, {4, 3, 0}, "in"),
                tennis_competition("Elena Rybakina", "Mirra Andreeva", {}, {}, "in")});
  const FeedBoard board = espn_tennis_board({&doc});
  ASSERT_EQ(board.size(), 3u);
  EXPECT_NEAR(*figure(board, "Swiatek vs Sabalenka"), 15.0 / 22.0, 1e-9);  // 6-4 3-2
  EXPECT_NEAR(*figure(board, "Gauff vs Pegula"), 20.0 / 36.0, 1e-9);       // two sets won
  // Empty linescores on a live match give 0.0, not nullopt.
  EXPECT_DOUBLE_EQ(*figure(board, "Rybakina vs Andreeva"), 0.0);           // live, no games yet
}

// Tournaments hold many matches: each competition has its own state, so a
// finished match of a running tournament is not live.
TEST(ProgressBoards, EspnTennisEachMatchHasItsOwnState) {
  // The first match is "post" even though its event is "in", so it is not live. The second has an
  // empty state and falls back to the event's "in", giving 2+1 = 3 games of 22.
  const json doc =
      board_of({tennis_competition("Iga Swiatek", "Aryna Sabalenka", {6, 6}, {4, 3}, "post"),
                tennis_competition("Coco Gauff", "Jessica Pegula", {2}, {1}, "")},
               "in");
  const FeedBoard board = espn_tennis_board({&doc});
  EXPECT_FALSE(figure(board, "Swiatek vs Sabalenka").has_value());
  EXPECT_NEAR(*figure(board, "Gauff vs Pegula"), 3.0 / 22.0, 1e-9);  // the event's state
}

// Two identical pairings make the match ambiguous, so no figure is given even though both are
// live.
TEST(ProgressBoards, EspnTennisNeedsOneUniqueMatch) {
  const json doc =
      board_of({tennis_competition("Iga Swiatek", "Aryna Sabalenka", {1}, {1}, "in"),
                tennis_competition("Iga Swiatek", "Aryna Sabalenka", {6, 2}, {4, 1}, "in")});
  EXPECT_FALSE(figure(espn_tennis_board({&doc}), "Swiatek vs Sabalenka").has_value());
}

// The fixture holds both layouts, so a single parse covers both reading paths.
TEST(ProgressBoards, RealWtaFixtureInBothLayouts) {
  const json doc = json::parse(read_fixture("espn/tennis_wta_events_2022_2023.json"));
  const FeedBoard board = espn_tennis_board({&doc});
  // The older layout ("competitions"): a live match at 1-4 in the first set.
  EXPECT_NEAR(*figure(board, "Will Ana Bogdan beat Anna Blinkova?"), 5.0 / 22.0, 1e-9);
  // The newer layout ("groupings"): a live match without games yet, in an event marked over.
  EXPECT_DOUBLE_EQ(*figure(board, "Cristina Bucsa vs Anna Blinkova"), 0.0);
  // A finished match of the running tournament.
  EXPECT_FALSE(figure(board, "Jana Fett vs Joanna Garland").has_value());
  // unique_match still finds the finished match, and its "post" state shows that the missing
  // figure comes from the live flag, not from a failed match.
  const FeedMatch* done =
      unique_match(board, market_names("Jana Fett vs Joanna Garland", "KXWTAMATCH-26MAR14"));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->state, "post");
}

// Only periodN scores count; the tiebreak points and "current" are ignored. The first match gives
// 7+6+3+2 = 18 of 22, and the third gives 6+1+6+2 = 15 of 36 because two sets are won. A
// "finished" status gives no figure.
TEST(ProgressBoards, SofascoreCountsOnlyPeriodGames) {
  const json doc = json::parse(R"({"events": [
    {"homeTeam": {"name": "Swiatek I."}, "awayTeam": {"name": "Sabalenka A."},
     "status": {"type": "inprogress"},
     "homeScore": {"current": 1, "period1": 7, "period1TieBreak": 7, "period2": 3},
     "awayScore": {"current": 0, "period1": 6, "period1TieBreak": 5, "period2": 2}},
    {"homeTeam": {"name": "Gauff C."}, "awayTeam": {"name": "Pegula J."},
     "status": {"type": "finished"}, "homeScore": {"period1": 6}, "awayScore": {"period1": 1}},
    {"homeTeam": {"name": "Rybakina E."}, "awayTeam": {"name": "Andreeva M."},
     "status": {"type": "live"},
     "homeScore": {"current": 2, "period1": 6, "period2": 6},
     "awayScore": {"current": 0, "period1": 1, "period2": 2}}]})");
  const FeedBoard board = sofascore_tennis_board(doc);
  EXPECT_NEAR(*figure(board, "Swiatek vs Sabalenka"), 18.0 / 22.0, 1e-9);
  EXPECT_FALSE(figure(board, "Gauff vs Pegula").has_value());
  EXPECT_NEAR(*figure(board, "Rybakina vs Andreeva"), 15.0 / 36.0, 1e-9);
}

// rounds becomes the bout's regulation period count, which sets the expected total time at 5
// minutes a round.
json bout(const std::string& a, const std::string& b, const json& status, int rounds = 3) {
  return {{"format", {{"regulation", {{"periods", rounds}}}}},
          {"status", status},
          {"competitors", json::array({{{"athlete", {{"displayName", a}}}},
                                       {{"athlete", {{"displayName", b}}}}})}};
}

// The period is taken as given, so a case can pass it as a number, as text or as a word.
json live_status(json period, const std::string& clock) {
  return {{"period", period}, {"displayClock", clock}, {"type", {{"state", "in"}}}};
}

// Elapsed time is 5 minutes for each round before the current one plus the clock, which counts up,
// all divided by rounds × 5. For example, round 4 at 2:30 of 5 rounds is 17.5/25. An unreadable
// clock counts 2.5 minutes, a clock is clipped at 5 minutes, and 15/15 is held to 0.98. A missing
// period means round 1 and "2" as text parses as 2. A period of "second" or zero rounds gives no
// figure but an error kind.
TEST(ProgressBoards, CombatClockCountsUp) {
  struct Case {
    json status;
    int rounds;
    std::optional<double> progress;
    const char* error;
  } cases[] = {
      {live_status(2, "3:00"), 3, (5.0 + 3.0) / 15.0, ""},
      {live_status(2, "--"), 3, (5.0 + 2.5) / 15.0, ""},  // unreadable clock: 2.5 minutes
      {live_status(1, "7:30"), 3, 5.0 / 15.0, ""},        // at most 5 minutes a round
      {live_status(4, "2:30"), 5, (15.0 + 2.5) / 25.0, ""},
      {live_status(3, "5:00"), 3, 0.98, ""},                                         // at most 0.98
      {{{"displayClock", "1:00"}, {"type", {{"state", "in"}}}}, 3, 1.0 / 15.0, ""},  // round 1
      {live_status("2", "0:30"), 3, 5.5 / 15.0, ""},
      {live_status("second", "0:30"), 3, std::nullopt, "value_error"},
      {live_status(1, "1:00"), 0, std::nullopt, "zero_division"},
  };
  for (const Case& c : cases) {
    const json doc = {
        {"events", json::array({{{"competitions", json::array({bout("Alex Caceres", "Julian Erosa",
                                                                    c.status, c.rounds)})}}})}};
    const FeedBoard board = mma_board(doc);
    ASSERT_EQ(board.size(), 1u);
    // Liveness is asserted first: even when the figure fails, the bout stays live and the failure
    // is recorded in error_kind.
    ASSERT_TRUE(board[0].live) << c.status.dump();
    if (c.progress) {
      ASSERT_TRUE(board[0].progress.has_value()) << c.status.dump();
      EXPECT_NEAR(*board[0].progress, *c.progress, 1e-9) << c.status.dump();
    } else {
      EXPECT_FALSE(board[0].progress.has_value());
      EXPECT_EQ(board[0].error_kind, c.error);
    }
  }
}

// The real card: the event is "in" while most of its bouts are over; each
// bout's own status counts.
TEST(ProgressBoards, RealMmaCardUsesEachBoutsStatus) {
  const json doc = json::parse(read_fixture("espn/mma_ufc_event_2022.json"));
  const FeedBoard board = mma_board(doc);
  // The lambda expects exactly one result, so both a miss and an ambiguous name fail the test.
  const auto one = [&](const std::string& q) {
    const auto found = matching(board, market_names(q, "KXUFCFIGHT-22DEC17"), 2);
    EXPECT_EQ(found.size(), 1u) << q;
    return found.empty() ? nullptr : found.front();
  };
  const FeedMatch* live = one("Alex Caceres vs Julian Erosa");
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->live);
  // 2 minutes 27 seconds into round 1 of 3 is about 2.45 of 15 minutes, roughly 0.163.
  EXPECT_NEAR(*live->progress, (2.0 + 27.0 / 60.0) / 15.0, 1e-9);  // round 1 at 2:27
  const FeedMatch* over = one("Sergey Morozov vs Journey Newson");
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->state, "post");
  EXPECT_FALSE(over->live);
  const FeedMatch* later = one("Sean Strickland vs Jared Cannonier");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->state, "pre");
}

// The format string is placed under the competition's class eventType, and the event state
// defaults to "in".
json cricket_event(const std::string& format, const json& lines_a, const json& lines_b,
                   const std::string& state = "in") {
  auto team = [](const char* name, const char* abbreviation, const json& lines) {
    return json{{"team", {{"displayName", name}, {"abbreviation", abbreviation}}},
                {"linescores", lines}};
  };
  return {{"status", {{"type", {{"state", state}}}}},
          {"competitions",
           json::array({{{"class", {{"eventType", format}}},
                         {"competitors", json::array({team("India", "IND", lines_a),
                                                      team("Australia", "AUS", lines_b)})}}})}};
}

// Progress is overs bowled over the format's total. The same 30 overs give 30/40 for T20 and
// 30/100 for "odi", so the format matches regardless of case. T10 is held to 0.98. "TEST" gives no
// figure, and a T20 with no innings yet gives 0.0.
TEST(ProgressBoards, CricketOversAgainstTheFormat) {
  const json first = json::array({{{"period", 1}, {"overs", 20.0}}});
  const json second =
      json::array({{{"period", 1}, {"overs", 0.0}}, {{"period", 2}, {"overs", 10.0}}});
  struct Case {
    const char* format;
    json a, b;
    std::optional<double> progress;
  } cases[] = {
      {"T20", first, second, 30.0 / 40.0},
      {"odi", first, second, 30.0 / 100.0},
      {"T10", first, second, 0.98},
      {"TEST", first, second, std::nullopt},  // no overs entry
      {"T20", json::array(), json::array(), 0.0},
  };
  for (const Case& c : cases) {
    const json doc = {{"events", json::array({cricket_event(c.format, c.a, c.b)})}};
    const FeedBoard board = cricket_board({&doc});
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(figure(board, "India vs Australia"), c.progress) << c.format;
    // Team abbreviations and the ticker's codes must resolve to the same match as the full names.
    EXPECT_EQ(figure(board, "IND vs AUS", "KXCRICKETT20IMATCH-26MAR14INDAUS-IND"), c.progress)
        << c.format;  // short names and ticker codes
  }
  // A "pre" event is not live, so it gives no figure even with overs on the board.
  const json scheduled = {{"events", json::array({cricket_event("T20", first, second, "pre")})}};
  EXPECT_FALSE(figure(cricket_board({&scheduled}), "India vs Australia").has_value());
}

// Cases give the exchange's details, a best-of count and the expected figure, or none for a match
// that is not live.
TEST(ProgressBoards, ExchangeTennisLiveDetails) {
  const auto details = [](const char* text) { return json::parse(text); };
  struct Case {
    const char* name;
    json details;
    int best_of;
    std::optional<double> progress;
  } cases[] = {
      {"MatchTiebreakInTheDecider",
       details(R"({"status": "live", "last_set_scoring_type": "MatchTiebreak",
          "competitor1_overall_score": 1, "competitor2_overall_score": 1,
          "competitor1_round_scores": [{"score": 6}, {"score": 4}, {"score": 3}],
          "competitor2_round_scores": [{"score": 4}, {"score": 6}, {"score": 5}]})"),
       3, 0.95},  // 20 + 1 games of 22
      {"TwoSetsMakeItBestOfFive", details(R"({"status": "started", "competitor1_overall_score": "2",
          "competitor2_overall_score": 1,
          "competitor1_round_scores": [{"score": 6}, {"score": 6}, {"score": 3}, {"score": 1}],
          "competitor2_round_scores": [{"score": 4}, {"score": 4}, {"score": 6}, {"score": 0}]})"),
       3, 30.0 / 36.0},
      {"WidgetLive", details(R"({"widget_status": "LIVE",
          "competitor1_round_scores": [{"score": 2}], "competitor2_round_scores": [{"score": 1}]})"),
       3, 3.0 / 22.0},
      {"NoGamesYet", details(R"({"status": "live"})"), 3, 0.0},
      {"Finished", details(R"({"status": "finished", "competitor1_round_scores": [{"score": 6}]})"),
       3, std::nullopt},
      {"WinnerNamed", details(R"({"status": "live", "winner": "competitor1"})"), 3, std::nullopt},
      {"NotStarted", details(R"({"status": "scheduled"})"), 3, std::nullopt},
      {"ScoresNotLists", details(R"({"status": "live", "competitor1_round_scores": {}})"), 3,
       std::nullopt},
      {"BadOverallCountsZero",
       details(
           R"({"status": "live", "competitor1_overall_score": "x", "competitor2_overall_score": 2,
          "competitor1_round_scores": [{"score": 6}], "competitor2_round_scores": [{"score": 3}]})"),
       3, 9.0 / 22.0},
      {"NotAnObject", json::array(), 3, std::nullopt},
  };
  for (const Case& c : cases) {
    // Presence is compared before the value, so a case that expects no figure fails cleanly
    // instead of dereferencing an empty optional.
    const auto got = tennis_progress_from_kalshi(&c.details, c.best_of);
    ASSERT_EQ(got.has_value(), c.progress.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.progress, 1e-9) << c.name;
    }
  }
  // A null pointer with the default best-of count gives no figure.
  EXPECT_FALSE(tennis_progress_from_kalshi(nullptr).has_value());
}

// No body, whatever its shape, makes a reader throw.
TEST(ProgressBoards, BodiesOfAnyShape) {
  // Each body breaks the expected shape at a different depth: top-level non-objects, an events
  // field that is not a list, entries of the wrong type, and wrong-typed competitors, linescores,
  // statuses and scores.
  const char* bodies[] = {
      "null",
      "[]",
      "\"events\"",
      "42",
      R"({"events": 5})",
      R"({"events": [1, "a", null, []]})",
      R"({"events": [{"competitions": "x", "groupings": [1, {"competitions": {}}]}]})",
      R"({"events": [{"competitions": [{"competitors": [1, 2]}, {"competitors": [{"athlete": 3}, {"team": []}]}]}]})",
      R"({"events": [{"competitions": [{"competitors": [{"linescores": [{"value": "6"}, null]}, {"linescores": 7}]}], "status": {"type": {"state": "in"}}}]})",
      R"({"events": [{"homeTeam": [], "awayTeam": {"name": 5}, "status": {"type": 1}, "homeScore": [], "awayScore": {"period1": "x"}}]})",
      R"({"events": [{"status": {"type": {"state": "in"}}, "competitions": [{"status": 4, "format": [], "competitors": [{"athlete": {"shortName": "A. B"}}, {}]}]}]})",
  };
  // Every body goes through all five readers. Only the absence of an exception is checked, not
  // what the readers return.
  for (const char* text : bodies) {
    const json doc = json::parse(text);
    EXPECT_NO_THROW({
      espn_tennis_board({&doc});
      sofascore_tennis_board(doc);
      mma_board(doc);
      cricket_board({&doc});
      tennis_progress_from_kalshi(&doc);
    }) << text;
  }
}

}  // namespace
}  // namespace quorvane
