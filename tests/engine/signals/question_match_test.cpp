/*
 * Checks how questions are turned into lowercase word sets, how strongly a set names a team, and
 * how a question is matched to one live game. Tokens split at any non-letter or non-digit byte;
 * single letters, "vs" and common question words are dropped. A team's strength is the token count
 * of its longest name whose tokens all appear. A game matches only when both teams do; the
 * stronger game wins, equal strength is ambiguous, and YES backs the team named first.
 */
#include "engine/signals/question_match.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

LiveTeam team(std::vector<std::string> names) {
  LiveTeam t;
  // Read before the move below; the helper needs a non-empty list.
  t.display = names.front();
  t.names = std::move(names);
  return t;
}

LiveGame live(LiveTeam home, LiveTeam away) {
  LiveGame g;
  g.sport = "nba";
  g.home = std::move(home);
  g.away = std::move(away);
  return g;
}

TEST(QuestionMatch, Tokens) {
  using Set = std::set<std::string>;
  // The accented byte splits "São" into single letters, which are dropped along with "vs".
  EXPECT_EQ(question_tokens("São Paulo vs Santos"), (Set{"paulo", "santos"}));
  EXPECT_EQ(question_tokens("Will the Philadelphia 76ers beat the Heat tonight?"),
            (Set{"philadelphia", "76ers", "heat"}));
  EXPECT_EQ(question_tokens("CF Montréal"), (Set{"cf", "montr", "al"}));
  // "be" survives while the other words are dropped, so dropping follows a word list, not length.
  EXPECT_EQ(question_tokens("Will the game be over today?"), (Set{"be"}));
  EXPECT_TRUE(question_tokens("A v. B").empty());
}

TEST(QuestionMatch, TeamStrengthIsTheLongestFullyMatchedName) {
  const LiveTeam lakers = team({"Los Angeles Lakers", "Lakers", "Los Angeles", "LAL"});
  EXPECT_EQ(team_matches(question_tokens("Los Angeles Lakers at Boston"), lakers),
            std::make_pair(true, 3));
  EXPECT_EQ(team_matches(question_tokens("Lakers at Boston"), lakers), std::make_pair(true, 1));
  // Strength counts matched name tokens, not the right team: "Los Angeles" alone gives 2 here.
  EXPECT_EQ(team_matches(question_tokens("Los Angeles Clippers"), lakers), std::make_pair(true, 2));
  EXPECT_EQ(team_matches(question_tokens("Boston Celtics"), lakers), std::make_pair(false, 0));
}

TEST(QuestionMatch, MatchesOneGameAndTheTeamNamedFirst) {
  const LiveGame lakers_celtics = live(team({"Los Angeles Lakers", "Lakers", "Los Angeles", "LAL"}),
                                       team({"Boston Celtics", "Celtics", "Boston", "BOS"}));
  const LiveGame clippers_heat = live(team({"LA Clippers", "Clippers", "Los Angeles", "LAC"}),
                                      team({"Miami Heat", "Heat", "Miami", "MIA"}));
  const LiveGame sparks_pride =
      live(team({"Los Angeles Sparks", "Los Angeles"}), team({"Boston Pride", "Boston"}));
  const LiveGame kings_rangers = live(team({"L.A. Kings"}), team({"N.Y. Rangers"}));

  struct Case {
    const char* question;
    std::vector<LiveGame> games;
    const LiveGame* expected;  // nullptr: no match
    // Ignored when `expected` is null.
    TeamSide yes;
  };
  const std::vector<Case> cases = {
      {"Will the Boston Celtics beat the Los Angeles Lakers?",
       {clippers_heat, lakers_celtics},
       &lakers_celtics,
       TeamSide::kAway},
      {"LAKERS vs Celtics", {lakers_celtics}, &lakers_celtics, TeamSide::kHome},
      {"Will the Lakers win?", {lakers_celtics}, nullptr, TeamSide::kAway},
      {"Will the Los Angeles Clippers beat the Miami Heat?",
       {lakers_celtics, clippers_heat},
       &clippers_heat,
       TeamSide::kHome},
      // Both games match; the stronger one wins.
      {"Will the Los Angeles Lakers beat the Boston Celtics?",
       {sparks_pride, lakers_celtics},
       &lakers_celtics,
       TeamSide::kHome},
      // Two equally strong matches: ambiguous.
      {"Lakers vs Celtics", {lakers_celtics, lakers_celtics}, nullptr, TeamSide::kAway},
      // Names found through tokens only: both positions tie, YES is the away side.
      {"Will LA Kings beat NY Rangers?", {kings_rangers}, &kings_rangers, TeamSide::kAway},
      {"Will the?", {lakers_celtics}, nullptr, TeamSide::kAway},
  };
  for (const Case& c : cases) {
    const auto match = match_question_to_game(c.question, c.games);
    if (!c.expected) {
      EXPECT_FALSE(match) << c.question;
      continue;
    }
    // ASSERT stops this test here, since the lines below dereference the match.
    ASSERT_TRUE(match) << c.question;
    // `match->game` points into the copies held by `c.games`, so the games are compared by home
    // display name rather than by address.
    EXPECT_EQ(match->game->home.display, c.expected->home.display) << c.question;
    EXPECT_EQ(match->yes_side, c.yes) << c.question;
  }
}

}  // namespace
}  // namespace quorvane
