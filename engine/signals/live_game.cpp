/*
 * Reads ESPN scoreboard JSON into in-progress game records and prices them. parse_scoreboard
 * parses the body without exceptions and hands each event to parse_event, which walks the first
 * competition with the lenient accessors below; any malformed part throws BadEvent or a JSON
 * exception, and parse_event turns either into a skipped event. minutes_remaining finds the game's
 * league in the fixed table and reads the clock by that league's clock kind. elapsed_fraction and
 * fair_prob_home_wins build on it, the latter treating the final margin as normal with a spread
 * that shrinks with the square root of the time left.
 */
#include "engine/signals/live_game.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/base/text.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {

using C = ClockType;

// find_league returns the first row whose key matches, so keys must stay distinct; the pointers it
// hands out point into this table and stay valid for the whole run.
const std::vector<LeagueRow> kLeagues = {
    {"nba", "basketball/nba/scoreboard", 12.0, 48.0, 4, 12.0, 2.0, C::kCountdown},
    {"wnba", "basketball/wnba/scoreboard", 11.0, 40.0, 4, 10.0, 2.0, C::kCountdown},
    {"ncaam", "basketball/mens-college-basketball/scoreboard", 11.0, 40.0, 2, 20.0, 3.5,
     C::kCountdown},
    {"nhl", "hockey/nhl/scoreboard", 2.0, 60.0, 3, 20.0, 0.15, C::kCountdown},
    {"mlb", "baseball/mlb/scoreboard", 3.2, 9.0, 9, 1.0, 0.2, C::kBaseball},
    {"nfl", "football/nfl/scoreboard", 14.0, 60.0, 4, 15.0, 2.5, C::kCountdown},
    {"ncaaf", "football/college-football/scoreboard", 17.0, 60.0, 4, 15.0, 3.0, C::kCountdown},
    {"epl", "soccer/eng.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"mls", "soccer/usa.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.35, C::kCountup},
    {"ucl", "soccer/uefa.champions/scoreboard", 1.3, 90.0, 2, 45.0, 0.3, C::kCountup},
    {"laliga", "soccer/esp.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"seriea", "soccer/ita.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"bundesliga", "soccer/ger.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"ligue1", "soccer/fra.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"eredivisie", "soccer/ned.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"ligamx", "soccer/mex.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"ligaportugal", "soccer/por.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"brasileiro", "soccer/bra.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
    {"uel", "soccer/uefa.europa/scoreboard", 1.3, 90.0, 2, 45.0, 0.3, C::kCountup},
    {"clubwc", "soccer/fifa.cwc/scoreboard", 1.3, 90.0, 2, 45.0, 0.3, C::kCountup},
    {"scottishprem", "soccer/sco.1/scoreboard", 1.3, 90.0, 2, 45.0, 0.4, C::kCountup},
};

// A decimal number text as a float reader takes it: blanks around, sign,
// digits, point, exponent. Non-finite values are refused.
std::optional<double> read_decimal(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  bool digit = false;
  // Only digits, signs, points and e/E pass, so words such as "inf" or "nan" and hex forms are
  // refused before strtod sees them; "1e3" passes and reads as 1000.
  for (char c : t) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  // A text of signs and points alone, such as "." or "e", has no digit and is refused here.
  if (!digit) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod must consume the whole trimmed text, so "1-2", which passes the filter, is refused
  // because strtod stops after "1".
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Thrown for a malformed event; caught in parse_event.
struct BadEvent {};

// Returns a shared static null when `object` is not an object or lacks `key`, so lookups can be
// chained without checks and the returned reference never points at a temporary.
const ReadJson& member(const ReadJson& object, const char* key) {
  static const ReadJson null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// An object member that may be absent (empty object) but not of another type.
const ReadJson& object_member(const ReadJson& object, const char* key) {
  static const ReadJson empty = ReadJson::object();
  const ReadJson& v = member(object, key);
  // A missing member reads as the empty object, but a present non-object, such as a string
  // "status", marks the whole event as malformed.
  if (v.is_null()) return empty;
  if (!v.is_object()) throw BadEvent{};
  return v;
}

// Any non-string value, a number included, reads as the empty text.
std::string text_member(const ReadJson& object, const char* key) {
  const ReadJson& v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Null and "" give 0, 3 and "3.7" both give 3 by truncation, and any other text or type, or a
// non-finite number, rejects the event.
int read_score(const ReadJson& value) {
  if (value.is_null()) return 0;
  if (value.is_number()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) throw BadEvent{};
    return static_cast<int>(v);
  }
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.empty()) return 0;
    if (auto v = read_decimal(s)) return static_cast<int>(*v);
  }
  throw BadEvent{};
}

// Text must be a whole number: " 2 " gives 2 after trimming, "2.5" is refused because strtol stops
// at the point, a number such as 2.0 is truncated and a boolean counts as 1 or 0.
int read_period(const ReadJson& value) {
  if (value.is_null()) return 0;
  if (value.is_number()) return static_cast<int>(value.get<double>());
  if (value.is_string()) {
    const std::string t = trim(value.get_ref<const std::string&>());
    if (t.empty()) return 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() + t.size()) return static_cast<int>(v);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  throw BadEvent{};
}

// Names are gathered in the key order listed, keeping the first of each duplicate, so the display
// name leads when present; a bad score throws BadEvent up to parse_event.
LiveTeam team_info(const ReadJson& competitor) {
  const ReadJson& team = object_member(competitor, "team");
  LiveTeam out;
  for (const char* key :
       {"displayName", "shortDisplayName", "name", "nickname", "location", "abbreviation"}) {
    std::string name = text_member(team, key);
    if (!name.empty() && std::find(out.names.begin(), out.names.end(), name) == out.names.end())
      out.names.push_back(std::move(name));
  }
  out.score = read_score(member(competitor, "score"));
  out.display = text_member(team, "displayName");
  return out;
}

// Leading digits of `text` from `pos`; advances `pos`.
std::optional<double> leading_digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  // No sign or point is read; when no digit follows, `pos` is left where it was.
  if (pos == start) return std::nullopt;
  return std::strtod(std::string(text.substr(start, pos - start)).c_str(), nullptr);
}

}  // namespace

const std::vector<LeagueRow>& league_table() { return kLeagues; }

const LeagueRow* find_league(std::string_view key) {
  for (const LeagueRow& row : kLeagues)
    if (key == row.key) return &row;
  return nullptr;
}

std::optional<LiveGame> parse_event(const std::string& league, const ReadJson& event) {
  try {
    const ReadJson& competitions = member(event, "competitions");
    if (competitions.is_null()) return std::nullopt;
    if (!competitions.is_array()) throw BadEvent{};
    // A missing competitions list means no game, a non-array one is malformed, and only the first
    // competition is ever read.
    if (competitions.empty()) return std::nullopt;
    const ReadJson& comp = competitions.front();
    if (!comp.is_object()) throw BadEvent{};
    const ReadJson& status = object_member(comp, "status");
    const ReadJson& type = object_member(status, "type");
    // Only state "in" is kept; pre-game and finished events, or a missing state, give nothing.
    if (text_member(type, "state") != "in") return std::nullopt;

    const ReadJson& competitors = member(comp, "competitors");
    if (!competitors.is_array() || competitors.size() < 2) return std::nullopt;
    const ReadJson* home = nullptr;
    const ReadJson* away = nullptr;
    // The first competitor marked "home" and the first marked "away" are taken and later ones
    // ignored; a missing side gives no game.
    for (const ReadJson& c : competitors) {
      const std::string side = text_member(c, "homeAway");
      if (side == "home" && !home) home = &c;
      if (side == "away" && !away) away = &c;
    }
    if (!home || !away) return std::nullopt;

    LiveGame game;
    game.sport = league;
    game.home = team_info(*home);
    game.away = team_info(*away);
    game.clock = text_member(status, "displayClock");
    game.period = read_period(member(status, "period"));
    game.short_detail = text_member(type, "shortDetail");
    return game;
  } catch (const BadEvent&) {
    return std::nullopt;
  } catch (const ReadJson::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<LiveGame>> parse_scoreboard(const std::string& league,
                                                      std::string_view body, std::string* error) {
  // With exceptions off, bad input yields a discarded value instead of throwing.
  ReadJson doc = ReadJson::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    if (error)
      *error = doc.is_discarded() ? "response is not JSON" : "response is not a JSON object";
    return std::nullopt;
  }
  std::vector<LiveGame> games;
  // A missing or non-array "events" gives an empty list rather than a failure, and malformed
  // events are dropped one at a time.
  const ReadJson& events = member(doc, "events");
  if (events.is_array()) {
    for (const ReadJson& event : events)
      if (auto game = parse_event(league, event)) games.push_back(std::move(*game));
  }
  return games;
}

double minutes_remaining(const LiveGame& game) {
  const LeagueRow* row = find_league(game.sport);
  if (!row) return 0.0;
  const int p = game.period;
  const std::string clock = trim(game.clock);
  switch (row->clock_type) {
    // Example, NBA in period 3 showing "5:30": 5.5 minutes left in this period plus one full
    // 12-minute period gives 17.5; an unreadable clock assumes half a period, 6 minutes. Before
    // the start the whole game is left, and past the last period a flat half minute.
    case ClockType::kCountdown: {
      if (p <= 0) return row->total_minutes;
      if (p > row->periods) return 0.5;
      double left = row->period_minutes / 2.0;
      const std::vector<std::string> parts = split(clock, ':');
      if (parts.size() == 2) {
        auto minutes = read_decimal(parts[0]);
        auto seconds = read_decimal(parts[1]);
        if (minutes && seconds) left = *minutes + *seconds / 60.0;
      }
      return std::max(0.0, std::max(0, row->periods - p) * row->period_minutes + left);
    }
    // Periods are innings and total_minutes holds the innings count, so the answer is in innings:
    // "Bot 7th" in period 7 gives 9 - 7 + 1 - 0.5 = 2.5, "Top 7th" gives 3, and extra innings give
    // a flat 0.3.
    case ClockType::kBaseball: {
      if (p <= 0) return row->total_minutes;
      if (p > row->total_minutes) return 0.3;
      const std::string detail = to_lower(game.short_detail);
      const double half =
          (contains(detail, "bot") || contains(detail, "bottom") || contains(detail, "mid")) ? 0.5
                                                                                             : 0.0;
      return std::max(0.0, row->total_minutes - p + 1 - half);
    }
    case ClockType::kCountup: {
      if (p <= 0) return row->total_minutes;
      if (p > row->periods) return 0.5;
      std::size_t pos = 0;
      double clock_minutes = 0.0;
      // The clock is read as leading minutes with optional ":seconds", so "58'" gives 58 and
      // "45:30" gives 45.5.
      if (auto minutes = leading_digits(clock, pos)) {
        clock_minutes = *minutes;
        if (pos < clock.size() && clock[pos] == ':') {
          ++pos;
          if (auto seconds = leading_digits(clock, pos)) clock_minutes += *seconds / 60.0;
        }
      }
      // ESPN's soccer clock counts match minutes ("58'" in the second half);
      // a clock below the period's start counts from that start.
      const double period_start = (p - 1) * row->period_minutes;
      // Example, second half with period start 45: "58'" counts as 58 elapsed and leaves 32, while
      // "13:00" is taken as 45 + 13, also 58.
      const double elapsed =
          clock_minutes >= period_start ? clock_minutes : period_start + clock_minutes;
      return std::max(0.0, row->total_minutes - elapsed);
    }
  }
  return 0.0;
}

double elapsed_fraction(const LiveGame& game) {
  const LeagueRow* row = find_league(game.sport);
  if (!row) return 0.0;
  // An unknown league gives 0; otherwise, for instance, 2.5 of 9 innings left gives 1 - 2.5/9,
  // about 0.72.
  return std::clamp(1.0 - minutes_remaining(game) / row->total_minutes, 0.0, 1.0);
}

double norm_cdf(double z) { return 0.5 * (1.0 + std::erf(z / std::sqrt(2.0))); }

// Example, NBA, home up 5 with 12 minutes left: the home boost adds 2 × 12/48 = 0.5 for 5.5, the
// spread is 12 × √(12/48) = 6, so the figure is the normal CDF of 0.92, about 0.82.
double fair_prob_home_wins(const LiveGame& game) {
  const LeagueRow* row = find_league(game.sport);
  const double m = minutes_remaining(game);
  const int lead = game.home.score - game.away.score;
  // Within three seconds of the end the model is skipped and the sign of the lead decides; an
  // unknown league lands here too, since minutes_remaining gives 0 for it.
  if (!row || m <= 0.05) return lead > 0 ? 0.99 : lead < 0 ? 0.01 : 0.5;
  const double t = row->total_minutes;
  const double adjusted = lead + row->home_boost * m / t;
  const double sigma = row->sigma_full * std::sqrt(m / t);
  return std::clamp(norm_cdf(adjusted / sigma), 0.001, 0.999);
}

}  // namespace quorvane
