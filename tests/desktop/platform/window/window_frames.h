// A window's pixels as the X server holds them, from the moment it maps: a
// watch on the display's top-level windows that catches the first one mapped
// with a title and reads it at once, and reads of a window (or a part of it)
// afterwards. What a user would see, for the first-frame test and the launch
// benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marrowind::testing {

// Pixels as 0xRRGGBB, row by row.
struct WindowImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// "#rrggbb" as 0xRRGGBB; none when it is not that form.
std::optional<std::uint32_t> colour_from_hex(const std::string& text);

class WindowFrames {
 public:
  // Watches from now on; throws std::runtime_error when there is no display.
  WindowFrames();
  ~WindowFrames();
  WindowFrames(const WindowFrames&) = delete;
  WindowFrames& operator=(const WindowFrames&) = delete;

  struct Mapped {
    unsigned long window = 0;
    WindowImage first;  // read as soon as the map was seen
  };
  // The first top-level window titled `title` mapped since the watch began.
  std::optional<Mapped> wait_for_map(const std::string& title, std::chrono::milliseconds limit);

  // The window's pixels now, whole or an area of it (none when it is gone).
  std::optional<WindowImage> image(unsigned long window);
  std::optional<WindowImage> image(unsigned long window, const Area& area);

 private:
  struct Connection;
  Connection* x_;
};

}  // namespace marrowind::testing
