/*
 * Matches a market's question to one live game by comparing word sets. question_tokens turns the
 * question and every team name into lower-case ASCII word sets, and team_matches checks whether
 * all words of some name of a team appear in the question. match_question_to_game keeps only games
 * where both teams match, scores each game by how many name words matched, and refuses when the
 * best score is shared. It picks the YES side by which team's name appears earlier in the
 * lower-cased question text. side_named_by uses the same strength comparison to read a team out of
 * a short label.
 */
#include "engine/signals/question_match.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

namespace quorvane {

namespace {

// Words removed from every token set, so they never help a team name match; lookup is a linear
// scan over the 21 entries.
constexpr std::array<std::string_view, 21> kStopWords = {
    "a",     "v",     "an",    "at",     "to",     "vs",      "and",
    "the",   "win",   "beat",  "game",   "over",   "will",    "wins",
    "beats", "match", "today", "defeat", "versus", "defeats", "tonight"};

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

// Unicode lower case, code point by code point; invalid bytes pass unchanged.
std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    // utf8proc_iterate returns the bytes consumed, or a value of zero or less for an invalid
    // sequence; that case copies one raw byte and steps one byte, so a bad byte can never stall
    // the loop.
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    // ASCII is lowered directly, shifting only A to Z by 32; every other code point goes through
    // utf8proc, and its lowered encoding may differ in length, which is why `out` is appended
    // rather than written in place.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else {
      utf8proc_uint8_t buf[4];
      const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    }
    p += n;
    left -= n;
  }
  return out;
}

// Larger than any question offset, so a team whose names never occur in the question loses the
// earlier-name comparison.
constexpr std::size_t kNotFound = 1'000'000'000;

// Returns the smallest byte offset at which any lowered name of the team occurs as a plain
// substring, so unlike the token test it can hit inside a longer word.
std::size_t first_position(const std::string& lowered_question, const LiveTeam& team) {
  std::size_t best = kNotFound;
  for (const std::string& name : team.names) {
    const std::size_t at = lowered_question.find(unicode_lower(name));
    if (at != std::string::npos) best = std::min(best, at);
  }
  return best;
}

struct Candidate {
  const LiveGame* game;
  TeamSide yes_side;
  int score;
};

}  // namespace

const char* side_name(TeamSide side) { return side == TeamSide::kHome ? "home" : "away"; }

// The lowered text is walked byte by byte, so every byte of a multi-byte character ends the
// current word: "Atlético" gives "atl" and "tico".
std::set<std::string> question_tokens(std::string_view text) {
  const std::string lowered = unicode_lower(text);
  std::set<std::string> tokens;
  std::string word;
  auto flush = [&] {
    // Words of one character are dropped, so a trailing initial such as the "l" in "Los Angeles L"
    // never becomes a token.
    if (word.size() >= 2 && !is_stop_word(word)) tokens.insert(word);
    word.clear();
  };
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(c);
    } else {
      flush();
    }
  }
  // Flushes the last word when the text does not end in a separator.
  flush();
  return tokens;
}

// A name made only of stop words or one-letter words has no tokens and is skipped. Example: names
// {"North City Foxes", "Foxes"} against {north, city, foxes, rams} both match, giving strength
// max(3, 1) = 3.
std::pair<bool, int> team_matches(const std::set<std::string>& question, const LiveTeam& team) {
  int strength = 0;
  for (const std::string& name : team.names) {
    const std::set<std::string> tokens = question_tokens(name);
    if (tokens.empty()) continue;
    const bool all = std::all_of(tokens.begin(), tokens.end(),
                                 [&](const std::string& t) { return question.count(t) != 0; });
    if (all) strength = std::max(strength, static_cast<int>(tokens.size()));
  }
  return {strength > 0, strength};
}

std::optional<QuestionMatch> match_question_to_game(std::string_view question,
                                                    std::span<const LiveGame* const> games) {
  const std::set<std::string> q = question_tokens(question);
  if (q.empty()) return std::nullopt;
  std::string lowered;  // computed for the first candidate only
  std::vector<Candidate> candidates;
  for (const LiveGame* game : games) {
    const auto [home_ok, home_strength] = team_matches(q, game->home);
    if (!home_ok) continue;
    const auto [away_ok, away_strength] = team_matches(q, game->away);
    if (!away_ok) continue;
    // A non-empty token set implies a non-empty lowered question, so this computes it once, at the
    // first game that survives both team checks.
    if (lowered.empty()) lowered = unicode_lower(question);
    // When both offsets are equal, including both kNotFound, the comparison is false and YES goes
    // to the away side.
    const TeamSide yes = first_position(lowered, game->home) < first_position(lowered, game->away)
                             ? TeamSide::kHome
                             : TeamSide::kAway;
    candidates.push_back({game, yes, home_strength + away_strength});
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // A tie at the top means the question cannot be pinned to one game: scores 3 and 3 give nothing,
  // 4 and 3 give the first.
  if (candidates.size() > 1 && candidates[1].score == candidates[0].score) return std::nullopt;
  return QuestionMatch{candidates[0].game, candidates[0].yes_side};
}

// The returned game pointer points into `games`, so it stays valid only while that vector is not
// changed.
std::optional<QuestionMatch> match_question_to_game(std::string_view question,
                                                    const std::vector<LiveGame>& games) {
  std::vector<const LiveGame*> pointers;
  pointers.reserve(games.size());
  for (const LiveGame& g : games) pointers.push_back(&g);
  return match_question_to_game(question, std::span<const LiveGame* const>(pointers));
}

// For example, the label "North City F" gives tokens {north, city}; a home name "North City Foxes"
// fails because "foxes" is missing, so only names whose every token appears in the label count.
std::optional<TeamSide> side_named_by(std::string_view label, const LiveGame& game) {
  const std::set<std::string> tokens = question_tokens(label);
  if (tokens.empty()) return std::nullopt;
  const int home = team_matches(tokens, game.home).second;
  const int away = team_matches(tokens, game.away).second;
  if (home == away) return std::nullopt;
  return home > away ? TeamSide::kHome : TeamSide::kAway;
}

}  // namespace quorvane
