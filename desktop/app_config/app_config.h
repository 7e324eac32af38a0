// Marrowind's compiled-in configuration: its identity, its one window, the
// bundle icons and the window icon, and the self-updater's settings. The
// values are settings of the build (app_config/CMakeLists.txt); the program
// reads them once at start and nothing changes them while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace marrowind::config {

struct WindowConfig {
  const char* label;
  const char* page;  // relative to the app's origin
  const char* title;
  int width, height;          // logical pixels
  int min_width, min_height;  // logical pixels
  bool dark_theme;            // dark whatever the system's setting
  bool overlay_title_bar;     // the page fills the window, its buttons float over the page
};

// A picture as raw pixels: rows top to bottom, 4 bytes (R, G, B, A) per pixel, no padding.
struct RgbaImage {
  int width, height;
  std::span<const std::uint8_t> pixels;
};

struct UpdaterConfig {
  const char* endpoint;  // the newest release's manifest (HTTPS)
  const char* pubkey;    // base64 of the minisign public-key file releases are signed with
  const char* windows_install_mode;
};

struct AppConfig {
  const char* product_name;
  const char* version;  // the one version: updater, server install and server record read it
  const char* identifier;
  const char* minimum_macos_version;
  std::array<const char*, 5> bundle_icons;  // relative to the bundle folder
  RgbaImage window_icon;                    // the 32 x 32 bundle icon, built in
  WindowConfig window;
  UpdaterConfig updater;
};

const AppConfig& app_config();

// The fixed ending of the manifest address; the host and account path before it are a
// setting of the build.
inline constexpr const char* kManifestPathEnding = "/releases/latest/download/latest.json";

}  // namespace marrowind::config
