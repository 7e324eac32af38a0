#include "desktop/platform/x11_errors.h"

#include <gdk/gdkx.h>

namespace marrowind {

// A handler of our own with XSetErrorHandler is not enough: while any trap is
// open GDK puts its own in place (to read the replies of the trap's round
// trips), and an error that arrives then for an earlier request ends the
// process. An error inside an open trap is only recorded, so one that stays
// open is the handler GDK keeps.
void pass_over_x_errors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  gdk_x11_display_error_trap_push(display);
}

}  // namespace marrowind
