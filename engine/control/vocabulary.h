// Fixed word lists the control interface checks settings against.
#pragma once

#include <string>
#include <vector>

namespace quorvane::control {

// The 21 league keys that may be switched off, sorted.
const std::vector<std::string>& sports_allowed();
// The 16 event kinds that may be pushed, sorted.
const std::vector<std::string>& push_event_kinds();
// The four entry strategies, sorted.
const std::vector<std::string>& strategy_choices();
// The two sides of the market_favorites strategy.
const std::vector<std::string>& agnostic_sides();

bool contains_word(const std::vector<std::string>& words, const std::string& word);

}  // namespace quorvane::control
