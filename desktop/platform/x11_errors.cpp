#include "desktop/platform/x11_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>

#include "desktop/base/log.h"

namespace marrowind {
namespace {

XErrorHandler gdk_handler = nullptr;
std::atomic<bool> logged{false};

int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    if (!logged.exchange(true)) {
      log_warn("[window] a window went away while still in use (X error {}, request {}); going on",
               static_cast<int>(error->error_code), static_cast<int>(error->request_code));
    }
    return 0;
  }
  return gdk_handler ? gdk_handler(display, error) : 0;
}

}  // namespace

void pass_over_errors_of_destroyed_windows() {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  gdk_handler = XSetErrorHandler(on_x_error);
}

}  // namespace marrowind
