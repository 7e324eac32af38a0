#include "desktop/update/update_progress.h"

#include <limits>

namespace marrowind {

std::uint32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  // Exact in 128 bits: floor((200 × received + total) / (2 × total)) rounds
  // halves up, which for non-negative shares is away from zero.
  const unsigned __int128 twice = static_cast<unsigned __int128>(received) * 200 + total;
  const unsigned __int128 percent = twice / (static_cast<unsigned __int128>(total) * 2);
  constexpr auto kMost = std::numeric_limits<std::uint32_t>::max();
  return percent > kMost ? kMost : static_cast<std::uint32_t>(percent);
}

}  // namespace marrowind
