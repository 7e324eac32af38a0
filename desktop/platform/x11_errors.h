// X errors that come from the window going away under the application: when
// another client destroys the window (a window manager's kill, a tool), the
// requests GTK and WebKit still had in flight for it fail with BadWindow or
// BadDrawable. GDK ends the process on any X error it did not expect, which
// would skip the window and exit hooks (the engines would be left to notice
// on their own). These two are logged and passed over; every other X error
// still goes to GDK.
#pragma once

namespace marrowind {

// Call once after GTK has opened its display; nothing on other displays.
void pass_over_errors_of_destroyed_windows();

}  // namespace marrowind
