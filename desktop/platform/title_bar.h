// The overlaid title bar: the window draws its own frame with no title band
// (an empty client-side title bar), the page fills the whole window, and the
// window's close, minimise and maximise buttons float over the page's
// top-left corner. The page keeps that corner clear and moves the window
// through its drag regions (window_drag.h).
#pragma once

#include <gtk/gtk.h>

namespace marrowind {

// Gives `window` the overlaid title bar: the buttons float over `stage` (the
// window's child), above everything already over it.
void add_overlaid_title_bar(GtkWindow* window, GtkOverlay* stage);

// The floating window buttons' bar (a GtkHeaderBar) of such a window, or nullptr.
GtkWidget* window_buttons(GtkWindow* window);

}  // namespace marrowind
