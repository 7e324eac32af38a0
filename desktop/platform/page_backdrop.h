// The colour the window shows before its page has painted: the page's own
// background (the web UI's style sheet's --vx-bg, read by the build), so the
// first thing on screen already has the splash's colour. It is the X window's
// background, which the X server fills in as the window maps, before GTK or
// the web view have drawn anything; the GTK window's; and the web view's,
// which it paints until the page's first frame.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace marrowind {

// "#rrggbb", from the page's style sheet.
const char* page_backdrop_colour();

// Gives `view` the page's background, for the frames before the page's own.
void set_page_backdrop(WebKitWebView* view);

// Gives `window` the page's background: its style, and its X window's
// background once it is realised (before it maps). Before the window is
// realised.
void set_page_backdrop(GtkWindow* window);

}  // namespace marrowind
