// Matching a market to the two players (or teams) of a live match by name:
// the question's words and the ticker's letter codes against each side's
// name, everything compared in a normalised form (compatibility-decomposed,
// marks dropped, lower-case a-z only: "Déjà-vu" becomes "dejavu").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Lower-case a-z only, after Unicode compatibility decomposition with the
// combining marks dropped. Invalid UTF-8 keeps only its ASCII letters.
std::string normalized_name(std::string_view text);

// The question's words (split at every run of characters that are neither
// ASCII letters, U+00C0..U+024F, nor the apostrophe), without words shorter
// than 3 characters and without stop words, normalised, at least 3 letters
// each, each once, in order of first appearance.
std::vector<std::string> question_name_tokens(std::string_view question);

// Letter codes of the ticker's parts after the first: a leading date token
// (2 digits, 3 capitals, 2-6 digits) is cut off (a part that is only a date
// gives nothing), non-letters dropped, 3 to 8 letters kept, lower-cased.
// "KXATPMATCH-26MAR14ABCXYZ-ABC" gives {"abcxyz", "abc"}.
std::vector<std::string> ticker_name_codes(std::string_view ticker);

// One side's name, prepared once for many comparisons.
struct NameKey {
  std::string whole;               // normalised whole name
  std::vector<std::string> words;  // normalised words of at least 3 letters
};
NameKey name_key(std::string_view name);

// A market's side of the comparison, prepared once.
struct MarketNames {
  std::vector<std::string> long_tokens;  // question tokens of at least 4 letters
  std::vector<std::string> chunks;  // first three letters of each code; letters 4-6 of long codes
};
MarketNames market_names(std::string_view question, std::string_view ticker);
MarketNames market_names(const std::vector<std::string>& tokens,
                         const std::vector<std::string>& codes);

// A name is hit when its normalised form is not empty and a long question
// token occurs inside it, or a code chunk begins one of its words (or ends
// it, for a one-word name).
bool name_hit(const MarketNames& market, const NameKey& name);

// Both sides named.
bool sides_match(const MarketNames& market, const NameKey& a, const NameKey& b);

}  // namespace quorvane
