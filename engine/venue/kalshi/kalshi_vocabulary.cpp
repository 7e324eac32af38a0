#include "engine/venue/kalshi/kalshi_vocabulary.h"

#include <array>
#include <iterator>
#include <stdexcept>

namespace quorvane {

namespace {

// The automaton reads byte classes: letters (either case), digits, the blank,
// "-" and "_", and everything else.
constexpr int kOther = 0;
constexpr int kBlank = 37;
constexpr int kJoiner = 38;
constexpr int kClasses = 39;
// Set on a state where some pattern ends (states are stored as table offsets,
// state x kClasses, all below it).
constexpr PatternSet::State kMatched = 0x8000;

struct ByteClasses {
  std::uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; ++c) {
      int k = kOther;
      if (c >= 'A' && c <= 'Z') {
        k = 1 + (c - 'A');
      } else if (c >= 'a' && c <= 'z') {
        k = 1 + (c - 'a');
      } else if (c >= '0' && c <= '9') {
        k = 27 + (c - '0');
      } else if (c == ' ') {
        k = kBlank;
      } else if (c == '-' || c == '_') {
        k = kJoiner;
      }
      of[c] = static_cast<std::uint8_t>(k);
    }
  }
};
constexpr ByteClasses kByteClasses;

}  // namespace

PatternSet::PatternSet(std::initializer_list<std::string_view> patterns, Joiners joiners) {
  // The trie of the patterns: next state by class, -1 where none goes on.
  std::vector<std::array<int, kClasses>> trie(1);
  trie[0].fill(-1);
  std::vector<bool> ends(1, false);
  for (std::string_view pattern : patterns) {
    int state = 0;
    for (const char c : pattern) {
      const int k = kByteClasses.of[static_cast<unsigned char>(c)];
      if (k == kOther || k == kJoiner)
        throw std::logic_error("a pattern holds a byte other than A-Z, 0-9, blank");
      if (trie[state][k] < 0) {
        trie[state][k] = static_cast<int>(trie.size());
        trie.emplace_back().fill(-1);
        ends.push_back(false);
      }
      state = trie[state][k];
    }
    ends[state] = true;
  }
  if (trie.size() * kClasses >= kMatched) throw std::logic_error("too many patterns");

  // Breadth first, each state's moves: the trie's, else those of its longest
  // proper suffix in the trie (so the search never backs up). A joiner left
  // out stays where it is; a joiner kept is a byte no pattern holds.
  const std::size_t states = trie.size();
  std::vector<int> next(states * kClasses, 0), suffix(states, 0), queue;
  queue.reserve(states);
  for (int k = 0; k < kClasses; ++k) {
    if (trie[0][k] > 0) {
      next[k] = trie[0][k];
      queue.push_back(trie[0][k]);
    }
  }
  const bool skip_joiners = joiners == Joiners::kLeftOut;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const int state = queue[i];
    ends[state] = ends[state] || ends[suffix[state]];
    for (int k = 0; k < kClasses; ++k) {
      const int to = trie[state][k];
      const int fallback = next[suffix[state] * kClasses + k];
      if (to > 0) {
        suffix[to] = fallback;
        next[state * kClasses + k] = to;
        queue.push_back(to);
      } else {
        next[state * kClasses + k] = fallback;
      }
    }
    next[state * kClasses + kJoiner] = skip_joiners ? state : next[state * kClasses + kOther];
  }
  next_.resize(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    next_[i] = static_cast<State>(next[i] * kClasses) | (ends[next[i]] ? kMatched : 0);
  }
}

PatternSet::State PatternSet::step(State state, char c) const {
  return next_[state + kByteClasses.of[static_cast<unsigned char>(c)]];
}

bool PatternSet::matched(State state) { return (state & kMatched) != 0; }

bool PatternSet::advance(State& state, std::string_view part) const {
  State at = static_cast<State>(state & ~kMatched);
  for (const char c : part) {
    at = step(at, c);
    if (matched(at)) break;
  }
  state = at;
  return matched(at);
}

const PatternSet& kalshi_sports_hints() {
  static const PatternSet set({"NBA",
                               "WNBA",
                               "NCAAM",
                               "NCAAW",
                               "MARCHMADNESS",
                               "CBB",
                               "NHL",
                               "MLB",
                               "NFL",
                               "NCAAF",
                               "CFB",
                               "EPL",
                               "MLS",
                               "UCL",
                               "LALIGA",
                               "SERIEA",
                               "BUNDESLIGA",
                               "LIGUE1",
                               "CHAMPIONSLEAGUE",
                               "SOCCER",
                               "FIFA",
                               "UFC",
                               "MMA",
                               "BOXING",
                               "TENNIS",
                               "ATP",
                               "WTA",
                               "PGA",
                               "GOLF",
                               "NASCAR",
                               "FORMULA1",
                               "F1GP"},
                              PatternSet::Joiners::kLeftOut);
  return set;
}

const PatternSet& kalshi_live_game_patterns() {
  static const PatternSet set({"GAME", "MATCH", "FIGHT", "BOUT", "DUEL", "H2H"},
                              PatternSet::Joiners::kLeftOut);
  return set;
}

const PatternSet& kalshi_exclude_patterns() {
  static const PatternSet set(
      {"GAMETO", "GAMELINE", "TOTALWINS", "WINS", "SEASON", "CHAMPION", "COTY", "MVP", "COACH",
       "LEADER", "STANDINGS", "FINALS", "SERIES", "PLAYOFFS", "DRAFT", "ROOKIE"},
      PatternSet::Joiners::kLeftOut);
  return set;
}

const PatternSet& kalshi_loose_sports_phrases() {
  static const PatternSet set({"SERIE A",
                               "LA LIGA",
                               "PREMIER LEAGUE",
                               "CHAMPIONS LEAGUE",
                               "BUNDES LIGA",
                               "LIGUE 1",
                               "EUROPA LEAGUE",
                               "CONFERENCE LEAGUE",
                               "MAJOR LEAGUE SOCCER",
                               "COPA AMERICA",
                               "WORLD CUP",
                               "EUROS",
                               "COLLEGE FOOTBALL",
                               "COLLEGE BASKETBALL",
                               "MARCH MADNESS",
                               "STANLEY CUP",
                               "WORLD SERIES",
                               "SUPER BOWL",
                               "NBA FINALS",
                               "FORMULA 1",
                               "GRAND PRIX",
                               "CRICKET",
                               "IPL"},
                              PatternSet::Joiners::kKept);
  return set;
}

bool kalshi_series_is_single_game(std::string_view ticker, std::string_view category) {
  if (ticker.find_first_not_of("-_") == std::string_view::npos) return false;
  static const PatternSet sport({"SPORT"}, PatternSet::Joiners::kKept);
  const bool sports = sport.any_in(category) || kalshi_sports_hints().any_in(ticker);
  if (!sports || kalshi_exclude_patterns().any_in(ticker)) return false;
  return kalshi_live_game_patterns().any_in(ticker);
}

bool kalshi_row_is_sports(std::string_view series_ticker, std::string_view event_ticker,
                          std::string_view ticker, std::string_view category,
                          std::string_view title, std::string_view subtitle,
                          std::string_view yes_sub_title) {
  const std::string_view parts[] = {series_ticker, event_ticker, ticker,       category,
                                    title,         subtitle,     yes_sub_title};
  // Both searches side by side over the parts joined with blanks: the hints
  // with "-" and "_" left out (a hint holds no blank, so none spans two parts),
  // the loose phrases with them kept.
  const PatternSet& hints = kalshi_sports_hints();
  const PatternSet& phrases = kalshi_loose_sports_phrases();
  PatternSet::State hint = 0, phrase = 0;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) {
      hint = hints.step(hint, ' ');
      phrase = phrases.step(phrase, ' ');
      if (PatternSet::matched(phrase)) return true;
    }
    first = false;
    for (const char c : part) {
      hint = hints.step(hint, c);
      phrase = phrases.step(phrase, c);
      if (PatternSet::matched(hint) || PatternSet::matched(phrase)) return true;
    }
  }
  return false;
}

void KalshiSportsTest::clear() {
  sports_.clear();
  groups_.clear();
  classes_.clear();
}

void KalshiSportsTest::add(const Row& row) {
  // The texts joined as kalshi_row_is_sports joins them: a blank between two.
  const std::string_view parts[] = {row.series_ticker, row.event_ticker, row.ticker,
                                    row.category,      row.title,        row.subtitle,
                                    row.yes_sub_title};
  constexpr std::size_t kParts = std::size(parts);
  // Their first bytes here, one at a time: a sports row's search nearly
  // always ends in its series or event ticker's first few.
  const PatternSet::State* const hints = kalshi_sports_hints().next_.data();
  const PatternSet::State* const phrases = kalshi_loose_sports_phrases().next_.data();
  constexpr std::size_t kFirstBytes = 12;
  std::size_t hint = 0, phrase = 0;  // states as full words (no widening at each step)
  std::size_t part = 0, at = 0;      // the next byte: parts[part][at], or the blank after it
  for (std::size_t read = 0; read < kFirstBytes; ++read) {
    char c;
    if (at < parts[part].size()) {
      c = parts[part][at++];
    } else if (part + 1 < kParts) {
      c = ' ';
      ++part;
      at = 0;
    } else {
      break;
    }
    const std::uint8_t k = kByteClasses.of[static_cast<unsigned char>(c)];
    hint = hints[hint + k];
    phrase = phrases[phrase + k];
    if (((hint | phrase) & kMatched) != 0) {
      sports_.push_back(1);
      return;
    }
  }
  sports_.push_back(0);
  std::size_t length = parts[part].size() - at;
  for (std::size_t later = part + 1; later < kParts; ++later) length += 1 + parts[later].size();
  if (length == 0) return;  // read to its end

  // The rest waits for run() in the next free lane.
  if (groups_.empty() || groups_.back().lanes == kLanes)
    groups_.push_back({.begin = classes_.size()});
  Group& group = groups_.back();
  const std::size_t lane = group.lanes++;
  group.row[lane] = static_cast<std::uint32_t>(sports_.size() - 1);
  group.hint[lane] = static_cast<PatternSet::State>(hint);
  group.phrase[lane] = static_cast<PatternSet::State>(phrase);
  if (length > group.length) {
    classes_.resize(group.begin + kLanes * length, kBlank);
    group.length = length;
  }
  std::uint8_t* out = classes_.data() + group.begin + lane;
  auto write = [&](std::string_view text) {
    for (const char c : text) {
      *out = kByteClasses.of[static_cast<unsigned char>(c)];
      out += kLanes;
    }
  };
  write(parts[part].substr(at));
  for (std::size_t later = part + 1; later < kParts; ++later) {
    *out = kBlank;
    out += kLanes;
    write(parts[later]);
  }
}

void KalshiSportsTest::run() {
  const PatternSet::State* const hints = kalshi_sports_hints().next_.data();
  const PatternSet::State* const phrases = kalshi_loose_sports_phrases().next_.data();
  static_assert(kLanes == 4, "the loop below steps four lanes");
  for (Group& group : groups_) {
    // Lanes past the group's rows read blanks from the start: they never
    // match. The states are held as full words (no widening at each step).
    std::size_t h0 = group.hint[0], h1 = group.hint[1], h2 = group.hint[2], h3 = group.hint[3];
    std::size_t p0 = group.phrase[0], p1 = group.phrase[1], p2 = group.phrase[2],
                p3 = group.phrase[3];
    const std::uint8_t* at = classes_.data() + group.begin;
    const std::uint8_t* const end = at + kLanes * group.length;
    unsigned done = 0;  // lanes that have matched
    const unsigned all = (1u << group.lanes) - 1;
    while (at != end) {
      // The steps alone, until a lane matches: the states stay in registers.
      do {
        h0 = hints[h0 + at[0]];
        p0 = phrases[p0 + at[0]];
        h1 = hints[h1 + at[1]];
        p1 = phrases[p1 + at[1]];
        h2 = hints[h2 + at[2]];
        p2 = phrases[p2 + at[2]];
        h3 = hints[h3 + at[3]];
        p3 = phrases[p3 + at[3]];
        at += kLanes;
      } while (at != end && ((h0 | p0 | h1 | p1 | h2 | p2 | h3 | p3) & kMatched) == 0);
      // A lane that matched is a sports row; its search may go on (to no
      // effect) past the match, so that the others keep their pace.
      const std::size_t lanes[] = {h0 | p0, h1 | p1, h2 | p2, h3 | p3};
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if ((lanes[lane] & kMatched) == 0) continue;
        done |= 1u << lane;
        sports_[group.row[lane]] = 1;
      }
      if ((done & all) == all) break;
      constexpr std::size_t kSearching = ~static_cast<std::size_t>(kMatched);
      h0 &= kSearching, p0 &= kSearching, h1 &= kSearching, p1 &= kSearching;
      h2 &= kSearching, p2 &= kSearching, h3 &= kSearching, p3 &= kSearching;
    }
  }
  groups_.clear();
  classes_.clear();
}

}  // namespace quorvane
