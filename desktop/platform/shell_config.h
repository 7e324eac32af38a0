// Where the shell serves the app's own page from. The rest of the compiled-in
// configuration (identity, the window, icons, updater) is app_config.h's.
#pragma once

#include <string>
#include <string_view>

namespace marrowind::shell {

// The origin the built-in page is served from. The page is always loaded
// from here, so its stored settings (local storage) stay with it.
inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://marrowind";

// True for an address on the app's own origin (any path).
inline bool is_own_address(std::string_view uri) {
  return uri.starts_with(std::string(kOrigin) + "/");
}

// The address of one of the built-in files.
inline std::string own_address(std::string_view page) {
  return std::string(kOrigin) + "/" + std::string(page);
}

}  // namespace marrowind::shell
