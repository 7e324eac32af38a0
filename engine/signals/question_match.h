// Finding the one live game a market's question is about, and which of its
// teams the market's YES side backs (the team named first).
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/signals/live_game.h"

namespace quorvane {

enum class TeamSide { kHome, kAway };

// "home" or "away".
const char* side_name(TeamSide side);

// Lower-cased words of at least 2 characters, letters a-z and digits only,
// without filler words ("will", "beat", "vs", ...).
std::set<std::string> question_tokens(std::string_view text);

// Whether every token of one of the team's names is among `question`; the
// strength is the largest token count of such a name.
std::pair<bool, int> team_matches(const std::set<std::string>& question, const LiveTeam& team);

struct QuestionMatch {
  const LiveGame* game = nullptr;
  TeamSide yes_side = TeamSide::kAway;
};

// The single game whose two teams both match the question, best match first;
// nothing when none matches or the two best match equally well.
std::optional<QuestionMatch> match_question_to_game(std::string_view question,
                                                    std::span<const LiveGame* const> games);
std::optional<QuestionMatch> match_question_to_game(std::string_view question,
                                                    const std::vector<LiveGame>& games);

// The side of `game` that an outcome label names (the exchange's YES
// subtitle, e.g. "Los Angeles L"): the side with the stronger name match;
// nothing when the label names neither side or both equally.
std::optional<TeamSide> side_named_by(std::string_view label, const LiveGame& game);

}  // namespace quorvane
