#include "engine/control/vocabulary.h"

#include <algorithm>

namespace quorvane::control {

const std::vector<std::string>& sports_allowed() {
  static const std::vector<std::string> keys = {
      "brasileiro",   "bundesliga", "clubwc",       "epl",    "eredivisie", "laliga", "ligamx",
      "ligaportugal", "ligue1",     "mlb",          "mls",    "nba",        "ncaaf",  "ncaam",
      "nfl",          "nhl",        "scottishprem", "seriea", "ucl",        "uel",    "wnba"};
  return keys;
}

const std::vector<std::string>& push_event_kinds() {
  static const std::vector<std::string> kinds = {
      "buy",   "close",   "config_patch", "error",    "harvest",  "manual_close",
      "pause", "release", "resume",       "scan_now", "shutdown", "sl",
      "start", "stop",    "tp",           "watchdog"};
  return kinds;
}

const std::vector<std::string>& strategy_choices() {
  static const std::vector<std::string> choices = {"lognormal", "market_favorites",
                                                   "simple_favorites", "simple_underdogs"};
  return choices;
}

const std::vector<std::string>& agnostic_sides() {
  static const std::vector<std::string> sides = {"favorite", "underdog"};
  return sides;
}

bool contains_word(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace quorvane::control
