/*
 * Reads window pixels straight from the X server. The constructor opens a connection and listens
 * for structure events on the root window, so wait_for_map can drain MapNotify events and read the
 * first titled top-level window as soon as it maps. image turns an XImage into 0xRRGGBB words: a
 * direct copy for the common 32-bit little-endian layout, and per-pixel mask arithmetic otherwise.
 * The object owns the connection and closes it in the destructor.
 */
#include "tests/desktop/platform/window/window_frames.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <stdexcept>

namespace marrowind::testing {
namespace {

// A read of a window that went away is an X error; it must not end the program.
int note_error(Display*, XErrorEvent*) { return 0; }

// Counts the mask's trailing zero bits, so 0xFF00 gives 8; a zero mask gives 0 rather than looping
// forever.
int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
  return shift;
}

// Isolates one colour's bits and moves them to the bottom: pixel 0x123456 with mask 0xFF00 gives
// 0x3400 >> 8 = 0x34; the final & 0xFF keeps eight bits of a wider channel.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  return static_cast<std::uint32_t>(((pixel & mask) >> shift_of(mask)) & 0xFF);
}

}  // namespace

std::optional<std::uint32_t> colour_from_hex(const std::string& text) {
  // Only "#" plus exactly six hex digits is accepted, so "#fff" or a trailing newline gives none.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint32_t colour = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    // Each digit shifts the value left by four bits: "#1a2b3c" builds 0x1, 0x1a, 0x1a2, up to
    // 0x1a2b3c.
    colour = colour << 4 | static_cast<std::uint32_t>(digit);
  }
  return colour;
}

struct WindowFrames::Connection {
  Display* display = nullptr;
};

// The Connection exists before the display opens, so a failed open must delete it by hand; a
// throwing constructor never reaches the destructor.
WindowFrames::WindowFrames() : x_(new Connection) {
  x_->display = XOpenDisplay(nullptr);
  if (x_->display == nullptr) {
    delete x_;
    throw std::runtime_error("no X display to watch (run under xvfb-run)");
  }
  // The handler is process-wide, so failed reads on any connection come back as a zero status
  // instead of exiting.
  XSetErrorHandler(note_error);
  // Substructure notification on the root delivers MapNotify for the root's children, which are
  // the top-level windows wait_for_map filters on.
  XSelectInput(x_->display, DefaultRootWindow(x_->display), SubstructureNotifyMask);
  // The selection reaches the server before the constructor returns, so a window mapped right
  // after construction is not missed.
  XSync(x_->display, False);
}

WindowFrames::~WindowFrames() {
  XCloseDisplay(x_->display);
  delete x_;
}

std::optional<WindowFrames::Mapped> WindowFrames::wait_for_map(const std::string& title,
                                                               std::chrono::milliseconds limit) {
  Display* display = x_->display;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Override-redirect windows such as menus and tooltips are never the titled window.
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      const Window window = event.xmap.window;
      char* name = nullptr;
      const bool titled =
          XFetchName(display, window, &name) != 0 && name != nullptr && title == name;
      if (name != nullptr) XFree(name);
      if (!titled) continue;
      // When the read fails because the window is already gone, the loop goes on waiting for
      // another map.
      if (auto first = image(window)) return Mapped{window, std::move(*first)};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Sleeps until the server sends something or the time left runs out; the next XPending then
    // picks up whatever arrived.
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
}

std::optional<WindowImage> WindowFrames::image(unsigned long window) {
  XWindowAttributes attributes{};
  // A zero status means the window is gone, and no read is tried.
  if (XGetWindowAttributes(x_->display, window, &attributes) == 0) return std::nullopt;
  return image(window, {0, 0, attributes.width, attributes.height});
}

std::optional<WindowImage> WindowFrames::image(unsigned long window, const Area& area) {
  XImage* read = XGetImage(x_->display, window, area.x, area.y, static_cast<unsigned>(area.width),
                           static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (read == nullptr) return std::nullopt;
  WindowImage out;
  out.width = area.width;
  out.height = area.height;
  out.pixels.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
  const bool rgb32 = read->bits_per_pixel == 32 && read->red_mask == 0xFF0000 &&
                     read->green_mask == 0xFF00 && read->blue_mask == 0xFF &&
                     read->byte_order == LSBFirst;
  for (int y = 0; y < area.height && rgb32; ++y) {
    // Rows step by bytes_per_line, which can exceed width times four when the server pads rows.
    const auto* row = reinterpret_cast<const std::uint32_t*>(read->data + y * read->bytes_per_line);
    for (int x = 0; x < area.width; ++x) out.pixels.push_back(row[x] & 0xFFFFFF);
  }
  for (int y = 0; y < area.height && !rgb32; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = XGetPixel(read, x, y);
      out.pixels.push_back(channel(pixel, read->red_mask) << 16 |
                           channel(pixel, read->green_mask) << 8 | channel(pixel, read->blue_mask));
    }
  }
  // Frees the image and its pixel data; nothing points into it after the copy.
  XDestroyImage(read);
  return out;
}

}  // namespace marrowind::testing
