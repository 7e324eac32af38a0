// window-icon-pixels PNG SOURCE: writes the C++ source that defines
// kWindowIconPixels (window_icon_pixels.h) from a 32 x 32 PNG, as raw RGBA.
// Runs at build time; fails, saying why, for a picture of another size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/app_config/window_icon_pixels.h"

namespace {

// Returns exit status 1, so callers in main can return its result directly.
int fail(const std::string& message) {
  std::fprintf(stderr, "window-icon-pixels: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using marrowind::config::kWindowIconSize;
  if (argc != 3) return fail("usage: window-icon-pixels ICON.png OUTPUT.cpp");
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (loaded == nullptr) return fail(std::string("cannot read ") + argv[1] + ": " + error->message);
  // Gives every pixel four bytes, adding an alpha channel when the PNG lacks one. FALSE means no
  // colour is made transparent, so the 0, 0, 0 arguments are ignored.
  GdkPixbuf* icon = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  // The check runs after alpha was added, so a 32 x 32 picture without alpha also passes.
  if (gdk_pixbuf_get_width(icon) != kWindowIconSize ||
      gdk_pixbuf_get_height(icon) != kWindowIconSize || gdk_pixbuf_get_bits_per_sample(icon) != 8) {
    g_object_unref(icon);
    return fail(std::string(argv[1]) + " must be a 32 x 32 picture of 8 bits per sample");
  }

  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated at build time from icons/32x32.png by window-icon-pixels.\n"
         "#include \"desktop/app_config/window_icon_pixels.h\"\n\n"
         "namespace marrowind::config {\n\n"
         "const std::uint8_t kWindowIconPixels[kWindowIconBytes] = {\n";
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  // Rows may be padded, so each row starts at y times the rowstride, and only its first 128 bytes
  // (32 pixels of 4) are written.
  const int stride = gdk_pixbuf_get_rowstride(icon);
  char byte[8];
  for (int y = 0; y < kWindowIconSize; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < kWindowIconSize * 4; ++x) {
      std::snprintf(byte, sizeof byte, "0x%02x,", row[x]);
      // Writes sixteen bytes per output line: x % 16 == 0 opens a line with four spaces and x % 16
      // == 15 ends it, so each 128-byte row fills eight lines.
      out << ((x % 16 == 0) ? "    " : " ") << byte << ((x % 16 == 15) ? "\n" : "");
    }
  }
  out << "};\n\n}  // namespace marrowind::config\n";
  g_object_unref(icon);
  out.close();
  // Closing flushes the stream, so a failed write anywhere, including the opening text, shows up
  // here.
  if (!out) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
