// The start-up splash drawn by GTK: the page's splash (webui/index.html,
// styled by webui/css/styles.css) as it first shows, at "Starting up", drawn
// in the window's first frame, before the web view has even been created. It
// covers the page until the page has painted its own splash in the same
// place, and is then taken away.
#pragma once

#include <gtk/gtk.h>

#include <array>

namespace marrowind {

// What the splash says and its colours, as the page's markup and style sheet
// have them (a test holds them to those files).
struct NativeSplashLook {
  const char* name;
  const char* subtitle;
  std::array<const char*, 5> steps;  // in order; the first is the active one
  const char* elapsed;
  const char* text_colour;         // --vx-text
  const char* secondary_colour;    // --vx-secondary
  const char* muted_colour;        // --vx-muted
  const char* accent_colour;       // --vx-accent
  const char* mark_colour;         // a step's ring (.splash-mark's border)
  const char* active_mark_colour;  // the active step's ring, but for its top quarter (accent)
  const char* faces;               // --font-faces
};
const NativeSplashLook& native_splash_look();

// A widget that fills its place with the page's background and draws the
// splash in the middle, laid out as the page's style sheet lays it out.
GtkWidget* native_splash_new();

// Runs `then` once, from the main loop, after `splash` has been drawn for the
// first time (its frame then reaches the screen before `then` runs). Nothing
// runs if `splash` is destroyed before it is drawn.
void after_first_frame(GtkWidget* splash, void (*then)(gpointer data), gpointer data);

}  // namespace marrowind
