// The native half of the window's drag regions (drag_region_script.h): the
// page asks to move the window or to toggle maximised, and the shell does so
// only for the user's own pointer:
//
//   "drag"      moves the window (gtk_window_begin_move_drag, as a title bar
//               does) while the primary button pressed in the view is still
//               held, starting from where it was pressed;
//   "maximize"  toggles maximised once per primary double click in the view.
//
// Anything else, a request without such a press, or one from a page that is
// not the app's own is refused (the reply is false). The script and its
// handler live in a script world of their own, so only the injected script
// can ask at all.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace marrowind {

class WindowDrag {
 public:
  // Injects the script into `content`'s own pages and listens for its asks.
  explicit WindowDrag(WebKitUserContentManager* content);
  WindowDrag(const WindowDrag&) = delete;
  WindowDrag& operator=(const WindowDrag&) = delete;

  // The view whose presses count and the window it moves (until the view is
  // destroyed).
  void attach(WebKitWebView* view, GtkWindow* window);

 private:
  struct Press {
    bool held = false;  // the primary button is down
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  };

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_button(GtkWidget* view, GdkEventButton* event, gpointer self);
  bool handle(const char* action);

  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  Press press_;
  bool maximize_armed_ = false;  // a double click not yet used
};

}  // namespace marrowind
