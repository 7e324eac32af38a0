/*
 * Reads parsed JSON feed bodies into FeedBoards and works out how far each live match has gone.
 * Lookups chain json_fields helpers over pointers that may be null, and entries that are not
 * objects or lack exactly two competitors are skipped. Each board builder walks the events, builds
 * a FeedMatch with NameKeys from the competitors' names, and sets state and live from the feed's
 * status text. Only live matches get the sport's progress function. matching and unique_match then
 * compare a board with a market's MarketNames, while tennis_progress_from_kalshi reads the
 * exchange's own details object.
 */
#include "engine/signals/progress_boards.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>

#include "engine/base/text.h"
#include "engine/model/json.h"
#include "engine/signals/json_fields.h"
#include "engine/signals/progress_error.h"

namespace quorvane {

namespace {

using namespace json_fields;

// status.type.state of an object, lower-cased ("" when absent).
std::string state_of(const ReadJson* holder) {
  return to_lower(text(member(member(member(holder, "status"), "type"), "state")));
}

const ReadJson* competitors_of(const ReadJson* competition) {
  return as_array(member(competition, "competitors"));
}

// The two competitors of a competition, or nullptrs when it has not exactly two.
std::pair<const ReadJson*, const ReadJson*> two_competitors(const ReadJson* competition) {
  // Both pointers come back null unless there are exactly two, so callers need to test only the
  // first.
  const ReadJson* list = competitors_of(competition);
  if (list == nullptr || list->size() != 2) return {nullptr, nullptr};
  return {&(*list)[0], &(*list)[1]};
}

const ReadJson* events_of(const ReadJson* scoreboard) {
  return as_array(member(scoreboard, "events"));
}

// Every competition of an ESPN tennis event: "competitions" and each
// "groupings"[]."competitions".
std::vector<const ReadJson*> tennis_competitions(const ReadJson& event) {
  // Top-level competitions come first, then those under each grouping, in feed order.
  std::vector<const ReadJson*> out;
  if (const ReadJson* list = as_array(member(event, "competitions")))
    for (const ReadJson& c : *list)
      if (c.is_object()) out.push_back(&c);
  if (const ReadJson* groupings = as_array(member(event, "groupings")))
    for (const ReadJson& g : *groupings)
      if (const ReadJson* list = as_array(member(g, "competitions")))
        for (const ReadJson& c : *list)
          if (c.is_object()) out.push_back(&c);
  return out;
}

// Numeric set scores of one ESPN competitor, in order (non-numbers as nothing).
std::vector<std::optional<double>> set_scores(const ReadJson* competitor) {
  // A value that is not a number stays as an empty entry, so the two players' lists still line up
  // by set index for the set count below.
  std::vector<std::optional<double>> out;
  if (const ReadJson* lines = as_array(member(competitor, "linescores")))
    for (const ReadJson& line : *lines) out.push_back(number(member(line, "value")));
  return out;
}

double espn_tennis_progress(const ReadJson* first, const ReadJson* second) {
  const auto a = set_scores(first);
  const auto b = set_scores(second);
  double games = 0.0;
  for (const auto& v : a)
    if (v) games += std::trunc(*v);
  for (const auto& v : b)
    if (v) games += std::trunc(*v);
  int sets_a = 0;
  int sets_b = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!a[i] || !b[i]) continue;
    const double hi = std::max(*a[i], *b[i]);
    // An unfinished set such as 5-3 or a level score is not counted as won; 7-6 is.
    if (hi >= 6 && *a[i] != *b[i]) (*a[i] > *b[i] ? sets_a : sets_b) += 1;
  }
  // No games, or no numeric scores at all, gives 0 without dividing.
  if (games <= 0) return 0.0;
  const double expected = (sets_a >= 2 || sets_b >= 2) ? kGamesBestOf5 : kGamesBestOf3;
  return std::clamp(games / expected, 0.0, kTennisProgressCap);
}

std::string athlete_name(const ReadJson* competitor, bool short_fallback) {
  const ReadJson* athlete = member(competitor, "athlete");
  std::string name = text(member(athlete, "displayName"));
  if (name.empty() && short_fallback) name = text(member(athlete, "shortName"));
  return name;
}

// "3:00" -> 3.0 minutes; nothing when the text does not begin with m:ss.
std::optional<double> clock_minutes(const std::string& clock) {
  const std::string t = trim(clock);
  std::size_t i = 0;
  double minutes = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') minutes = minutes * 10 + (t[i++] - '0');
  if (i == 0 || i >= t.size() || t[i] != ':') return std::nullopt;
  const std::size_t seconds_start = ++i;
  double seconds = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') seconds = seconds * 10 + (t[i++] - '0');
  if (i == seconds_start) return std::nullopt;
  return minutes + seconds / 60.0;
}

// ESPN's fight clock counts up from 0:00 to 5:00 in each round.
double combat_progress(const ReadJson* competition, const ReadJson* status) {
  int rounds = 3;
  if (auto periods =
          number_or_text(member(member(member(competition, "format"), "regulation"), "periods")))
    rounds = static_cast<int>(std::trunc(*periods));
  double round = 1;
  if (const ReadJson* period = member(status, "period"); period != nullptr && !period->is_null()) {
    const auto value = number_or_text(period);
    // mma_board catches this and records its kind instead of a progress figure.
    if (!value) throw FeedValueError("the fight's period is not a number: " + period->dump());
    round = std::trunc(*value);
  }
  double elapsed = 2.5;
  if (auto minutes = clock_minutes(text(member(status, "displayClock"))))
    elapsed = std::clamp(*minutes, 0.0, 5.0);
  if (rounds == 0) throw FeedZeroDivision("the fight has 0 rounds");
  return std::clamp(((round - 1) * 5 + elapsed) / (rounds * 5.0), 0.0, kCombatProgressCap);
}

bool key_is_period_number(const std::string& key) {
  // Rejects "period" alone and "period1TieBreak"; accepts "period12".
  if (!starts_with(key, "period") || key.size() == 6) return false;
  return std::all_of(key.begin() + 6, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

double sofascore_progress(const ReadJson* home, const ReadJson* away) {
  double games = 0.0;
  // A missing or non-object score side adds no games.
  for (const ReadJson* score : {home, away}) {
    if (score == nullptr || !score->is_object()) continue;
    for (auto it = score->begin(); it != score->end(); ++it) {
      // "period1TieBreak" sits beside "period1": only "period" + digits are games.
      if (!key_is_period_number(it.key())) continue;
      if (auto v = number(&it.value())) games += std::trunc(*v);
    }
  }
  if (games <= 0) return 0.0;
  auto sets = [](const ReadJson* score) {
    const auto v = number(member(score, "current"));
    return v ? std::trunc(*v) : 0.0;
  };
  // The set counts come from each side's "current" figure, so best of 5 applies once either side
  // has two sets.
  const double expected = (sets(home) >= 2 || sets(away) >= 2) ? kGamesBestOf5 : kGamesBestOf3;
  return std::clamp(games / expected, 0.0, kTennisProgressCap);
}

std::string team_name(const ReadJson* competitor, const char* first, const char* second) {
  const ReadJson* team = member(competitor, "team");
  std::string name = text(member(team, first));
  if (name.empty()) name = text(member(team, second));
  return name;
}

double cricket_progress(const ReadJson* first, const ReadJson* second, int overs_per_innings) {
  // The largest overs figure seen per innings (period), summed.
  std::map<std::string, double> overs_by_period;
  // Both teams' linescores can carry the same period; keeping the larger overs figure counts each
  // innings once. A T20 with innings of 20 and 12 overs gives 32/40 = 0.8.
  for (const ReadJson* competitor : {first, second}) {
    const ReadJson* lines = as_array(member(competitor, "linescores"));
    if (lines == nullptr) continue;
    for (const ReadJson& line : *lines) {
      const ReadJson* period = member(line, "period");
      const auto overs = number(member(line, "overs"));
      if (period == nullptr || period->is_null() || !overs) continue;
      // The map's default 0 means a non-positive figure never lowers an innings.
      double& best = overs_by_period[period->dump()];
      best = std::max(best, *overs);
    }
  }
  double done = 0.0;
  for (const auto& [period, overs] : overs_by_period) done += overs;
  if (done <= 0) return 0.0;
  return std::clamp(done / (2.0 * overs_per_innings), 0.0, kCricketProgressCap);
}

bool matches(const FeedMatch& m, const MarketNames& market) {
  // Short names are tried only when a_short is filled, which only cricket_board does.
  if (sides_match(market, m.a, m.b)) return true;
  return !m.a_short.whole.empty() && sides_match(market, m.a_short, m.b_short);
}

}  // namespace

FeedBoard espn_tennis_board(const std::vector<const ReadJson*>& scoreboards) {
  FeedBoard board;
  for (const ReadJson* scoreboard : scoreboards) {
    const ReadJson* events = events_of(scoreboard);
    if (events == nullptr) continue;
    for (const ReadJson& event : *events) {
      if (!event.is_object()) continue;
      const std::string event_state = state_of(&event);
      for (const ReadJson* competition : tennis_competitions(event)) {
        const auto [first, second] = two_competitors(competition);
        if (first == nullptr) continue;
        FeedMatch m;
        m.a = name_key(athlete_name(first, false));
        m.b = name_key(athlete_name(second, false));
        m.state = state_of(competition);
        // A competition's own state wins; the event's is only the fallback.
        if (m.state.empty()) m.state = event_state;
        m.live = m.state == "in";
        // Matches that are not live keep an empty progress.
        if (m.live) m.progress = espn_tennis_progress(first, second);
        board.push_back(std::move(m));
      }
    }
  }
  return board;
}

FeedBoard sofascore_tennis_board(const ReadJson& live_events) {
  FeedBoard board;
  const ReadJson* events = events_of(&live_events);
  if (events == nullptr) return board;
  for (const ReadJson& event : *events) {
    if (!event.is_object()) continue;
    FeedMatch m;
    m.a = name_key(text(member(member(event, "homeTeam"), "name")));
    m.b = name_key(text(member(member(event, "awayTeam"), "name")));
    // Here status.type is read as text, not as an object with a state.
    m.state = to_lower(text(member(member(event, "status"), "type")));
    m.live = m.state == "inprogress" || m.state == "in_progress" || m.state == "live";
    if (m.live)
      m.progress = sofascore_progress(member(event, "homeScore"), member(event, "awayScore"));
    board.push_back(std::move(m));
  }
  return board;
}

FeedBoard mma_board(const ReadJson& scoreboard) {
  FeedBoard board;
  const ReadJson* events = events_of(&scoreboard);
  if (events == nullptr) return board;
  for (const ReadJson& event : *events) {
    if (!event.is_object()) continue;
    const ReadJson* competitions = as_array(member(event, "competitions"));
    if (competitions == nullptr) continue;
    for (const ReadJson& competition : *competitions) {
      const auto [first, second] = two_competitors(&competition);
      if (first == nullptr) continue;
      FeedMatch m;
      m.a = name_key(athlete_name(first, true));
      m.b = name_key(athlete_name(second, true));
      // Each bout's own status; the card's only when the bout has none.
      const ReadJson* status = as_object(member(competition, "status"));
      if (status == nullptr) status = as_object(member(event, "status"));
      m.state = to_lower(text(member(member(status, "type"), "state")));
      m.live = m.state == "in";
      if (m.live) {
        try {
          m.progress = combat_progress(&competition, status);
        } catch (const std::exception& e) {
          // The match is still added, with no progress and the error's kind.
          m.error_kind = error_kind_of(e);
        }
      }
      board.push_back(std::move(m));
    }
  }
  return board;
}

std::optional<int> cricket_overs_per_innings(const std::string& event_type) {
  // Keys are upper-case and cricket_board upper-cases the format before the lookup; an unknown
  // format gives nothing, so the match gets no progress.
  static const std::map<std::string, int> overs = {
      {"T20", 20}, {"T20I", 20}, {"IT20", 20},  {"T10", 10},    {"ODI", 50},
      {"OD", 50},  {"ODM", 50},  {"LISTA", 50}, {"ONEDAY", 50},
  };
  const auto it = overs.find(event_type);
  if (it == overs.end()) return std::nullopt;
  return it->second;
}

FeedBoard cricket_board(const std::vector<const ReadJson*>& scoreboards) {
  FeedBoard board;
  for (const ReadJson* scoreboard : scoreboards) {
    const ReadJson* events = events_of(scoreboard);
    if (events == nullptr) continue;
    for (const ReadJson& event : *events) {
      if (!event.is_object()) continue;
      const ReadJson* competitions = as_array(member(event, "competitions"));
      const ReadJson* competition =
          competitions != nullptr && !competitions->empty() ? &(*competitions)[0] : nullptr;
      const auto [first, second] = two_competitors(competition);
      if (first == nullptr) continue;
      FeedMatch m;
      m.a = name_key(team_name(first, "displayName", "name"));
      m.b = name_key(team_name(second, "displayName", "name"));
      m.a_short = name_key(team_name(first, "shortDisplayName", "abbreviation"));
      m.b_short = name_key(team_name(second, "shortDisplayName", "abbreviation"));
      // Unlike tennis, the event's state comes first and the competition's is the fallback.
      m.state = state_of(&event);
      if (m.state.empty()) m.state = state_of(competition);
      m.live = m.state == "in";
      if (m.live) {
        std::string format = text(member(member(competition, "class"), "eventType"));
        if (format.empty()) format = text(member(member(&event, "class"), "eventType"));
        if (auto overs = cricket_overs_per_innings(to_upper(format)))
          m.progress = cricket_progress(first, second, *overs);
      }
      board.push_back(std::move(m));
    }
  }
  return board;
}

std::vector<const FeedMatch*> matching(const FeedBoard& board, const MarketNames& market,
                                       std::size_t limit) {
  std::vector<const FeedMatch*> found;
  for (const FeedMatch& m : board) {
    if (!matches(m, market)) continue;
    found.push_back(&m);
    if (found.size() >= limit) break;
  }
  return found;
}

const FeedMatch* unique_match(const FeedBoard& board, const MarketNames& market) {
  // Two results are enough to tell one match from several.
  const auto found = matching(board, market, 2);
  return found.size() == 1 ? found.front() : nullptr;
}

std::optional<double> tennis_progress_from_kalshi(const ReadJson* details, int best_of) {
  if (details == nullptr || !details->is_object()) return std::nullopt;
  const std::string status = to_lower(text(member(details, "status")));
  const std::string widget = to_lower(text(member(details, "widget_status")));
  // A winner or a closed status means the match is over, so it gives nothing.
  if (truthy(member(details, "winner"))) return std::nullopt;
  if (status == "closed" || status == "finished" || status == "ended") return std::nullopt;
  if (status != "started" && status != "live" && widget != "live") return std::nullopt;

  const ReadJson* missing = nullptr;
  const ReadJson* rounds1 = member(details, "competitor1_round_scores");
  const ReadJson* rounds2 = member(details, "competitor2_round_scores");
  static const ReadJson kEmptyList = ReadJson::array();
  // Missing round lists count as empty, but a present one that is not a list gives nothing.
  if (rounds1 == missing) rounds1 = &kEmptyList;
  if (rounds2 == missing) rounds2 = &kEmptyList;
  if (!rounds1->is_array() || !rounds2->is_array()) return std::nullopt;

  const ReadJson* overall1 = member(details, "competitor1_overall_score");
  const ReadJson* overall2 = member(details, "competitor2_overall_score");
  // A missing overall score counts as 0 sets; if either present score is not a number, both set
  // counts fall back to 0.
  const auto sets1 = overall1 ? number_or_text(overall1) : std::optional<double>(0.0);
  const auto sets2 = overall2 ? number_or_text(overall2) : std::optional<double>(0.0);
  const double s1 = sets1 && sets2 ? std::trunc(*sets1) : 0.0;
  const double s2 = sets1 && sets2 ? std::trunc(*sets2) : 0.0;
  if (s1 >= 2 || s2 >= 2) best_of = 5;

  // Index 2 is the third set and index 4 the fifth. When it is a match tiebreak, it counts as one
  // game: 6-4, 4-6 and a 10-8 tiebreak give 21 games, 21/22 ≈ 0.955, clamped to 0.95.
  const std::size_t deciding = best_of == 5 ? 4 : 2;
  const bool match_tiebreak = text(member(details, "last_set_scoring_type")) == "MatchTiebreak";
  double games = 0.0;
  const std::size_t sets = std::max(rounds1->size(), rounds2->size());
  for (std::size_t i = 0; i < sets; ++i) {
    if (match_tiebreak && i == deciding) {
      games += 1;
      continue;
    }
    for (const ReadJson* rounds : {rounds1, rounds2}) {
      if (i >= rounds->size() || !(*rounds)[i].is_object()) continue;
      // Only positive scores add games.
      if (auto score = number(member((*rounds)[i], "score")); score && *score > 0)
        games += std::trunc(*score);
    }
  }
  if (games <= 0) return 0.0;
  const double expected = best_of == 5 ? kGamesBestOf5 : kGamesBestOf3;
  return std::clamp(games / expected, 0.0, kTennisProgressCap);
}

}  // namespace quorvane
