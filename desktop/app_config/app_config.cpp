/*
 * Holds the application's configuration in a function-local static built with designated
 * initializers, so it is built on the first call and every caller gets the same object.
 */
#include "desktop/app_config/app_config.h"

#include "desktop/app_config/window_icon_pixels.h"

namespace marrowind::config {

const AppConfig& app_config() {
  // The version, update endpoint and public key come from macros the build defines. The window
  // icon points at the generated pixel array, with kWindowIconSize for both sides.
  static const AppConfig config{
      .product_name = "Marrowind",
      .version = MARROWIND_VERSION,
      .identifier = "com.quorvane.desktop",
      .minimum_macos_version = "10.13",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      .window_icon = {kWindowIconSize, kWindowIconSize, kWindowIconPixels},
      .window =
          {
              .label = "main",
              .page = "index.html",
              .title = "Marrowind",
              .width = 1280,
              .height = 860,
              .min_width = 980,
              .min_height = 640,
              .dark_theme = true,
              .overlay_title_bar = true,
          },
      .updater =
          {
              .endpoint = MARROWIND_UPDATE_ENDPOINT,
              .pubkey = MARROWIND_UPDATE_PUBKEY,
              .windows_install_mode = "passive",
          },
  };
  return config;
}

}  // namespace marrowind::config
