// Sport categories of exchange markets and the facts read from Kalshi tickers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

struct CalendarDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const CalendarDate&) const = default;
  auto operator<=>(const CalendarDate&) const = default;
};

// The 20 category keys in display order, each with its label.
const std::vector<std::pair<std::string, std::string>>& sport_category_labels();
const std::vector<std::string>& sport_categories();
// "tennis", "combat", "cricket", "baseball", "basketball", "hockey", "football", "soccer".
const std::vector<std::string>& progress_capable_categories();

// Category of a series or market ticker; nothing for parlays, multi-game and
// stat roll-ups, and for an empty text.
std::optional<std::string> kalshi_sport_category(std::string_view ticker);
bool kx_is_parlay(std::string_view core);
// The first "-YYMONDD" token's date, when it is a real date.
std::optional<CalendarDate> event_date_from_ticker(std::string_view ticker);
// "KX{LETTERS}GAME-..." gives the lower-cased letters; else nothing.
std::optional<std::string> sport_from_market_id(std::string_view market_id);
// The key the two team-side markets of one game share.
std::string game_key(std::string_view market_id);

}  // namespace quorvane
