#include "engine/venue/kalshi/kalshi_vocabulary.h"

#include <string>

namespace quorvane {

namespace {

constexpr char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Each byte upper-cased, with "-" and "_" mapped to 0 (left out).
struct StripUpperTable {
  char map[256];
  constexpr StripUpperTable() : map() {
    for (int i = 0; i < 256; ++i) {
      const char c = static_cast<char>(i);
      map[i] = (c == '-' || c == '_') ? '\0' : upper_ascii(c);
    }
  }
};
constexpr StripUpperTable kStripUpper;

}  // namespace

namespace {

std::size_t opening(const char* at) {
  return static_cast<std::size_t>(static_cast<unsigned char>(at[0])) << 8 |
         static_cast<unsigned char>(at[1]);
}

}  // namespace

PatternSet::PatternSet(std::vector<std::string_view> patterns) : patterns_(std::move(patterns)) {
  for (std::string_view p : patterns_) {
    if (p.size() < 2) continue;  // every pattern has at least two bytes
    by_first_byte_[static_cast<unsigned char>(p.front())].push_back(p);
    const std::size_t o = opening(p.data());
    openings_[o / 64] |= std::uint64_t{1} << (o % 64);
  }
}

bool PatternSet::any_in(std::string_view text) const {
  const char* data = text.data();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i + 1 < size; ++i) {
    const std::size_t o = opening(data + i);
    if (!(openings_[o / 64] >> (o % 64) & 1)) continue;
    for (std::string_view p : by_first_byte_[static_cast<unsigned char>(data[i])]) {
      if (p.size() > size - i) continue;
      std::size_t n = 1;
      while (n < p.size() && data[i + n] == p[n]) ++n;
      if (n == p.size()) return true;
    }
  }
  return false;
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
                               "F1GP"});
  return set;
}

const PatternSet& kalshi_live_game_patterns() {
  static const PatternSet set({"GAME", "MATCH", "FIGHT", "BOUT", "DUEL", "H2H"});
  return set;
}

const PatternSet& kalshi_exclude_patterns() {
  static const PatternSet set({"GAMETO", "GAMELINE", "TOTALWINS", "WINS", "SEASON", "CHAMPION",
                               "COTY", "MVP", "COACH", "LEADER", "STANDINGS", "FINALS", "SERIES",
                               "PLAYOFFS", "DRAFT", "ROOKIE"});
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
                               "IPL"});
  return set;
}

bool kalshi_series_is_single_game(std::string_view ticker, std::string_view category) {
  std::string norm;
  norm.reserve(ticker.size());
  for (char c : ticker)
    if (c != '-' && c != '_') norm += upper_ascii(c);
  if (norm.empty()) return false;
  std::string lower_category(category);
  for (char& c : lower_category)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  const bool sports =
      lower_category.find("sport") != std::string::npos || kalshi_sports_hints().any_in(norm);
  if (!sports) return false;
  if (kalshi_exclude_patterns().any_in(norm)) return false;
  return kalshi_live_game_patterns().any_in(norm);
}

bool kalshi_row_is_sports(std::string_view series_ticker, std::string_view event_ticker,
                          std::string_view ticker, std::string_view category,
                          std::string_view title, std::string_view subtitle,
                          std::string_view yes_sub_title) {
  const std::string_view parts[] = {series_ticker, event_ticker, ticker,       category,
                                    title,         subtitle,     yes_sub_title};
  // Reused buffer: this runs once per row read outside a series.
  thread_local std::string text;
  std::size_t total = std::size(parts);
  for (std::string_view part : parts) total += part.size();
  text.resize(total);

  // The parts upper-cased without "-" and "_". A hint holds no blank, so none
  // can span two parts of the joined text: each part is searched by itself,
  // tickers first.
  const PatternSet& hints = kalshi_sports_hints();
  for (std::string_view part : parts) {
    char* out = text.data();
    for (char c : part) {
      const char u = kStripUpper.map[static_cast<unsigned char>(c)];
      *out = u;
      out += u != '\0';
    }
    if (hints.any_in(std::string_view(text.data(), out - text.data()))) return true;
  }

  char* out = text.data();
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (i) *out++ = ' ';
    for (char c : parts[i]) *out++ = upper_ascii(c);
  }
  return kalshi_loose_sports_phrases().any_in(std::string_view(text.data(), out - text.data()));
}

}  // namespace quorvane
