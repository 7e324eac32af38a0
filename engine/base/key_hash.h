// A quick hash of short texts (market ids, token ids, game keys) for the
// lookup sets a tick builds and searches within itself: a few multiplications
// where std::hash walks the text byte by byte. Its values differ from
// std::hash's, so it suits only sets whose iteration order nothing reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvane {

struct KeyHash {
  using is_transparent = void;  // a set of texts is searched with a view, without a copy

  std::size_t operator()(std::string_view text) const noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t h = mix(n ^ kSeed, kStep);
    if (n > 8) {
      for (; n > 8; p += 8, n -= 8) h = mix(h ^ word(p), kStep);
      return mix(h ^ word(p + n - 8),
                 kLast);  // the last eight bytes, read again where they overlap
    }
    std::uint64_t tail = 0;
    if (n >= 4) {
      std::uint32_t low = 0, high = 0;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      tail = low | (std::uint64_t{high} << 32);
    } else if (n > 0) {
      tail = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[n / 2]) << 8) |
             (static_cast<unsigned char>(p[n - 1]) << 16);
    }
    return mix(h ^ tail, kLast);
  }

 private:
  static constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ull;
  static constexpr std::uint64_t kStep = 0xa0761d6478bd642full;
  static constexpr std::uint64_t kLast = 0xe7037ed1a0b428dbull;

  static std::uint64_t word(const char* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
  }
  // The two halves of the 128-bit product, folded together.
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }
};

}  // namespace quorvane
