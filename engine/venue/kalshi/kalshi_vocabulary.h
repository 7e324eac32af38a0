// The words that tell Kalshi's single-game sports series and market rows from
// everything else, and the tests built on them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quorvane {

// A fixed set of patterns (ASCII letters, digits and blanks), searched in a
// text in one pass, letter case aside: an automaton built once, one table
// lookup per byte of the text.
class PatternSet {
 public:
  // Where a search stands between the parts of a text; 0 at the start.
  using State = std::uint16_t;
  // Whether every "-" and "_" of a text is left out before the search.
  enum class Joiners { kKept, kLeftOut };

  PatternSet(std::initializer_list<std::string_view> patterns, Joiners joiners);

  // Whether `text` holds a pattern.
  bool any_in(std::string_view text) const {
    State state = 0;
    return advance(state, text);
  }
  // The same search over a text given in parts: `state` carries it from one
  // part to the next.
  bool advance(State& state, std::string_view part) const;
  // One byte of a search that has not matched yet; `matched(state)` says
  // whether a pattern ends there.
  State step(State state, char c) const;
  static bool matched(State state);

 private:
  friend class KalshiSportsTest;  // steps several searches side by side on the table
  std::vector<State> next_;       // state x byte class -> state, kMatched set where a pattern ends
};

// Searched with "-" and "_" left out:
const PatternSet& kalshi_sports_hints();        // 32 league and sport words
const PatternSet& kalshi_live_game_patterns();  // GAME, MATCH, FIGHT, BOUT, DUEL, H2H
const PatternSet& kalshi_exclude_patterns();    // season futures, awards, standings ...
// Searched as written:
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

// kalshi_row_is_sports for the rows of a scan, with the same answers, faster:
// a sports row's search nearly always ends in the first bytes of its series
// or event ticker, and the searches that go on past them run four rows side
// by side, so that each waits less on its own table lookups. Keeps its
// buffers from one scan to the next.
class KalshiSportsTest {
 public:
  // The texts of a row the test reads, in the order it joins them.
  struct Row {
    std::string_view series_ticker, event_ticker, ticker, category, title, subtitle, yes_sub_title;
  };

  // Starts over: forgets the rows added so far.
  void clear();
  // Adds a row (its texts are read at once; none is kept).
  void add(const Row& row);
  // Finishes the searches of the rows added; then sports() answers for each.
  void run();
  // Whether the `index`-th row added is a sports row (after run()).
  bool sports(std::size_t index) const { return sports_[index] != 0; }

 private:
  static constexpr std::size_t kLanes = 4;
  // Up to four rows whose first bytes hold no pattern: where their searches
  // stand, and the rest of their texts as byte classes, side by side in
  // classes_ (byte i of lane k at begin + kLanes * i + k), blanks after the
  // shorter ones.
  struct Group {
    std::size_t begin = 0;
    std::size_t length = 0;
    std::size_t lanes = 0;
    std::uint32_t row[kLanes] = {};
    PatternSet::State hint[kLanes] = {};
    PatternSet::State phrase[kLanes] = {};
  };
  std::vector<std::uint8_t> sports_;
  std::vector<Group> groups_;
  std::vector<std::uint8_t> classes_;
};

}  // namespace quorvane
