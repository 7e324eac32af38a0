// The window icon's pixels, generated at build time from icons/32x32.png
// (window_icon_pixels_main.cpp): 32 x 32 pixels, R, G, B, A per pixel, rows
// top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowind::config {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

extern const std::uint8_t kWindowIconPixels[kWindowIconBytes];

}  // namespace marrowind::config
