// The application's one window: the web view in a GTK window with the
// title, size, minimum size, theme, title bar and icon of its configuration,
// found again by its label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_config/app_config.h"

namespace marrowind {

// Starts loading the page of `config` from the app's origin in `view`. The
// view may not be in a window yet: its web process starts meanwhile.
void load_page(WebKitWebView* view, const config::WindowConfig& config);

// Creates the window of `config` around `view` for `app`, with `icon`. The
// window is not shown yet.
GtkWindow* create_main_window(GtkApplication* app, const config::WindowConfig& config,
                              const config::RgbaImage& icon, WebKitWebView* view);

// The application's window with this label, or nullptr.
GtkWindow* find_window(GtkApplication* app, const char* label);

// Un-minimises, shows and focuses the window, in that order.
void bring_forward(GtkWindow* window);

}  // namespace marrowind
