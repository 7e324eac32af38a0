// The application's compiled-in identity and its one window, as the shell
// builds them at start. Nothing changes them at run time.
#pragma once

#include <string>
#include <string_view>

namespace marrowind::shell {

inline constexpr const char* kProductName = "Marrowind";
inline constexpr const char* kApplicationId = "com.quorvane.desktop";

// The origin the built-in page is served from. The page is always loaded
// from here, so its stored settings (local storage) stay with it.
inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://marrowind";

struct WindowConfig {
  const char* label;
  const char* page;  // relative to kOrigin
  const char* title;
  int width, height;          // logical pixels
  int min_width, min_height;  // logical pixels
  bool dark_theme;
};

inline constexpr WindowConfig kMainWindow = {
    .label = "main",
    .page = "index.html",
    .title = kProductName,
    .width = 1280,
    .height = 860,
    .min_width = 980,
    .min_height = 640,
    .dark_theme = true,
};

// True for an address on the app's own origin (any path).
inline bool is_own_address(std::string_view uri) {
  return uri.starts_with(std::string(kOrigin) + "/");
}

// The address of one of the built-in files.
inline std::string own_address(std::string_view page) {
  return std::string(kOrigin) + "/" + std::string(page);
}

}  // namespace marrowind::shell
