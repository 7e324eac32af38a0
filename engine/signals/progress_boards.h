// The live-match feeds read into boards of matches: ESPN tennis, SofaScore
// tennis, ESPN MMA and ESPN cricket, each match with its names prepared for
// matching, its state and, when it is in progress, how far it has gone (0..1).
// Plus the exchange's own tennis live details. Pure functions of their input;
// bodies of any shape are read without throwing (what does not fit is skipped).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/model/json.h"
#include "engine/signals/player_names.h"

namespace quorvane {

struct FeedMatch {
  NameKey a, b;
  NameKey a_short, b_short;  // cricket: the teams' short names (else empty)
  std::string state;         // lower-cased feed state
  bool live = false;         // the state counts as in progress for this feed
  // When live: the progress, or the kind of error met while working it out
  // (combat), or neither (a cricket format without an overs entry).
  std::optional<double> progress;
  std::string error_kind;
};
using FeedBoard = std::vector<FeedMatch>;

// Expected games of a tennis match: 36 once either side has two sets, else 22.
inline constexpr double kGamesBestOf3 = 22.0;
inline constexpr double kGamesBestOf5 = 36.0;
inline constexpr double kTennisProgressCap = 0.95;
inline constexpr double kCombatProgressCap = 0.98;
inline constexpr double kCricketProgressCap = 0.98;

// ESPN tennis scoreboards (ATP, then WTA). Events are tournaments: every
// competition, under "competitions" or "groupings"[]."competitions", is a
// match with its own state (else the event's); "in" is live.
FeedBoard espn_tennis_board(const std::vector<const ReadJson*>& scoreboards);

// SofaScore's live tennis events; "inprogress", "in_progress" and "live" are live.
FeedBoard sofascore_tennis_board(const ReadJson& live_events);

// ESPN MMA scoreboard: every bout of every card, with the bout's own status
// (the card stays "in" while most of its bouts are over). ESPN's fight clock
// counts up: "3:00" in round 2 of 3 is (5 + 3) / 15.
FeedBoard mma_board(const ReadJson& scoreboard);

// ESPN cricket scoreboards: overs bowled against twice the overs per innings
// of the format (T20 20, ODI 50, ...); other formats get no figure.
FeedBoard cricket_board(const std::vector<const ReadJson*>& scoreboards);

// The overs per innings of an ESPN event type ("T20", "ODI", ...), or nothing.
std::optional<int> cricket_overs_per_innings(const std::string& event_type);

// The one match whose two sides the market names (by full names, or for
// cricket also by short names); nullptr when none or several.
const FeedMatch* unique_match(const FeedBoard& board, const MarketNames& market);

// The matches whose two sides the market names, stopping at `limit`.
std::vector<const FeedMatch*> matching(const FeedBoard& board, const MarketNames& market,
                                       std::size_t limit);

// Progress of a match from the exchange's live details of a tennis
// milestone: nothing unless it is under way; games / 22 (best of 3) or / 36
// (best of 5, also once either side has two sets), at most 0.95.
std::optional<double> tennis_progress_from_kalshi(const ReadJson* details, int best_of = 3);

}  // namespace quorvane
