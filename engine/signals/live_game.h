// Live games from ESPN scoreboards: the league table, one in-progress event
// turned into a game record, the minutes left on its clock and the
// closed-form probability that the home side wins.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/json.h"

namespace quorvane {

enum class ClockType { kCountdown, kBaseball, kCountup };

struct LeagueRow {
  const char* key;       // "nba"; also the value allowed in sports_disabled
  const char* path;      // below the scoreboard base address
  double sigma_full;     // spread of the final margin over a whole game
  double total_minutes;  // regulation minutes; baseball: innings
  int periods;
  double period_minutes;
  double home_boost;  // home advantage over a whole game, scoring units
  ClockType clock_type;
};

// The 21 leagues in their fixed order.
const std::vector<LeagueRow>& league_table();
// The row for `key`, or nullptr.
const LeagueRow* find_league(std::string_view key);

struct LiveTeam {
  std::vector<std::string> names;  // distinct non-empty name texts
  int score = 0;
  std::string display;
};

struct LiveGame {
  std::string sport;  // league key
  LiveTeam home, away;
  std::string clock;  // displayClock
  int period = 0;
  std::string short_detail;  // shortDetail, e.g. "Bot 7th"
};

using GameList = std::shared_ptr<const std::vector<LiveGame>>;

// The game of one scoreboard event when it is in progress and well formed.
std::optional<LiveGame> parse_event(const std::string& league, const ReadJson& event);

// Every in-progress game of a scoreboard body; nothing when the body is not a
// JSON object (the reason goes to `error` when given).
std::optional<std::vector<LiveGame>> parse_scoreboard(const std::string& league,
                                                      std::string_view body,
                                                      std::string* error = nullptr);

// Minutes left in regulation by the league's clock kind (never negative).
double minutes_remaining(const LiveGame& game);
// Share of regulation played, 0..1.
double elapsed_fraction(const LiveGame& game);

// Standard normal cumulative distribution.
double norm_cdf(double z);
// Probability that the home side wins, 0.001..0.999 (0.01 / 0.5 / 0.99 at the end).
double fair_prob_home_wins(const LiveGame& game);

}  // namespace quorvane
