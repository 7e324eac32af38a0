// The close times of the exchange's market rows as Unix seconds: its own ISO-8601
// form read in place, without a copy, and every other form the way the engine
// reads times elsewhere.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

// ISO-8601 text with "Z", an offset or neither (UTC), fractions allowed, as
// Unix seconds; nothing when the text is no such time.
std::optional<double> kalshi_time_seconds(std::string_view text);

}  // namespace quorvane
