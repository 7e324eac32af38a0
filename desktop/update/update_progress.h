// The progress events of a package download ("update://progress"): the share
// received so far in percent, or null when the server announced no size.
#pragma once

#include <cstdint>

namespace marrowind {

inline constexpr const char* kUpdateProgressEvent = "update://progress";

// `received` / `total` × 100, rounded to the nearest whole number with halves
// away from zero, within 0 … 4294967295 (not capped at 100); 0 when `total`
// is 0.
std::uint32_t progress_percent(std::uint64_t received, std::uint64_t total);

}  // namespace marrowind
