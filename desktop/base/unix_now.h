// The current time in whole Unix seconds, as server records and backup names write it.
#pragma once

#include <cstdint>

namespace marrowind {

// 0 when the clock is before 1970.
std::uint64_t unix_now();

}  // namespace marrowind
