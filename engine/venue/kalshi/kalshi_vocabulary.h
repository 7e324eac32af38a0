// The words that tell Kalshi's single-game sports series and market rows from
// everything else, and the tests built on them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane {

// A fixed set of upper-case ASCII patterns of two bytes or more, searched as
// substrings in one pass.
class PatternSet {
 public:
  explicit PatternSet(std::vector<std::string_view> patterns);
  bool any_in(std::string_view text) const;
  const std::vector<std::string_view>& patterns() const { return patterns_; }

 private:
  std::vector<std::string_view> patterns_;
  // Which two-byte openings any pattern has (one bit each), so most positions
  // are passed over with one lookup.
  std::array<std::uint64_t, 65536 / 64> openings_{};
  std::array<std::vector<std::string_view>, 256> by_first_byte_;
};

const PatternSet& kalshi_sports_hints();          // 32 league and sport words
const PatternSet& kalshi_live_game_patterns();    // GAME, MATCH, FIGHT, BOUT, DUEL, H2H
const PatternSet& kalshi_exclude_patterns();      // season futures, awards, standings ...
const PatternSet& kalshi_loose_sports_phrases();  // 23 phrases with their spaces

// Series discovery: a series row is kept when it is a sports series (category
// holding "sport", or a ticker holding a sports hint) whose ticker names a
// single game and no season market. The ticker is tested upper-cased with
// every "-" and "_" removed.
bool kalshi_series_is_single_game(std::string_view ticker, std::string_view category);

// The sports test of a market row read outside any series: its series, event
// and market tickers, category, title, subtitle and YES subtitle, joined with
// blanks and upper-cased, hold a sports hint (with "-" and "_" removed) or one
// of the loose phrases.
bool kalshi_row_is_sports(std::string_view series_ticker, std::string_view event_ticker,
                          std::string_view ticker, std::string_view category,
                          std::string_view title, std::string_view subtitle,
                          std::string_view yes_sub_title);

}  // namespace quorvane
