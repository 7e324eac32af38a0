/*
 * Truncates the system clock to whole seconds since the epoch and clamps a negative count, a clock
 * before 1970, to zero.
 */
#include "desktop/base/unix_now.h"

#include <chrono>

namespace marrowind {

std::uint64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace marrowind
