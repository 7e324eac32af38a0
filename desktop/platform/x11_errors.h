// X errors that come from the window going away under the application: when
// another client destroys the window (a window manager's kill, a tool), the
// requests GTK and WebKit still had in flight for it fail with BadWindow or
// BadDrawable. GDK ends the process on any X error outside one of its traps,
// which would skip the window and exit hooks (the engines would be left to
// notice on their own). The application keeps a trap open for its whole life,
// so that no X error ends it.
#pragma once

namespace marrowind {

// Call once after GTK has opened its display; nothing on other displays.
void pass_over_x_errors();

}  // namespace marrowind
