// Text helpers the benchmarks use to build realistic market rows.
#pragma once

#include <fmt/format.h>

#include <string>

namespace quorvane::bench {

// "ABC..." of `width` letters for the number n (distinct team codes).
inline std::string letters(int n, int width) {
  std::string out(width, 'A');
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('A' + n % 26);
    n /= 26;
  }
  return out;
}

// The exchange's dollar text for a price in cents: 56 -> "0.5600".
inline std::string dollars(int cents) {
  return fmt::format("{}.{:02d}00", cents / 100, cents % 100);
}

}  // namespace quorvane::bench
