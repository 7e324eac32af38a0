// The application's one window: the web view in a GTK window with the
// title, size, minimum size, theme, title bar and icon of its configuration,
// found again by its label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_config/app_config.h"

namespace marrowind {

// Creates the window of `config` around `view` for `app`, with `icon`, and
// starts loading the configured page from the app's origin. The window is
// not shown yet.
GtkWindow* create_main_window(GtkApplication* app, const config::WindowConfig& config,
                              const config::RgbaImage& icon, WebKitWebView* view);

// The application's window with this label, or nullptr.
GtkWindow* find_window(GtkApplication* app, const char* label);

// Un-minimises, shows and focuses the window, in that order.
void bring_forward(GtkWindow* window);

}  // namespace marrowind
