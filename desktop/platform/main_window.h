// The application's one window: a GTK window with the title, size, minimum
// size, theme, title bar and icon of its configuration, found again by its
// label. It opens on the splash drawn by GTK (native_splash.h); the web view
// goes in under it, and the splash goes once the page has painted.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_config/app_config.h"

namespace marrowind {

// Starts loading the page of `config` from the app's origin in `view`. The
// view may not be in a window yet: its web process starts meanwhile.
void load_page(WebKitWebView* view, const config::WindowConfig& config);

// Creates the window of `config` for `app`, with `icon`, showing the splash.
// The window is not shown yet.
GtkWindow* create_main_window(GtkApplication* app, const config::WindowConfig& config,
                              const config::RgbaImage& icon);

// The window's splash, or nullptr once it has gone.
GtkWidget* window_splash(GtkWindow* window);

// Puts `view` into the window and shows it, under the splash.
void put_page(GtkWindow* window, WebKitWebView* view);

// Takes the splash away: the page shows.
void remove_splash(GtkWindow* window);

// The application's window with this label, or nullptr.
GtkWindow* find_window(GtkApplication* app, const char* label);

// Un-minimises, shows and focuses the window, in that order.
void bring_forward(GtkWindow* window);

}  // namespace marrowind
