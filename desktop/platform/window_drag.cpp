/*
 * Grants the drag-region script's requests to move or maximise the window, but only against a
 * primary-button press the view itself recorded. The constructor injects the script and connects
 * its reply handler, and attach binds the view and window and watches their presses. on_button
 * writes press_ and maximize_armed_, on_message turns each message into handle's yes or no, and
 * handle consumes that state, so one press serves one drag and one double click one toggle. Once
 * the view is destroyed both pointers are null and every request is refused.
 */
#include "desktop/platform/window_drag.h"

#include <cstring>

#include "desktop/base/log.h"
#include "desktop/platform/drag_region_script.h"
#include "desktop/platform/shell_config.h"

namespace marrowind {

WindowDrag::WindowDrag(WebKitUserContentManager* content) {
  // The allow list limits injection to the app's own addresses, so pages elsewhere never get the
  // script.
  const std::string own_pages = shell::own_address("*");
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      drag_regions::script_source(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, drag_regions::kScriptWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, drag_regions::kMessageHandler, drag_regions::kScriptWorld);
  const std::string signal =
      std::string("script-message-with-reply-received::") + drag_regions::kMessageHandler;
  // The detailed signal name limits the callback to messages for this one handler.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
}

void WindowDrag::attach(WebKitWebView* view, GtkWindow* window) {
  view_ = view;
  window_ = window;
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* drag = static_cast<WindowDrag*>(self);
                     drag->view_ = nullptr;
                     drag->window_ = nullptr;
                   }),
                   this);
}

gboolean WindowDrag::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& drag = *static_cast<WindowDrag*>(self);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      // Each new single press replaces the recorded one and disarms any pending double click, so
      // an old double click can't maximise later.
      drag.press_ = {true, event->x_root, event->y_root, event->time};
      drag.maximize_armed_ = false;
      break;
    // GTK sends this after the second press of a double click; the first press has already
    // recorded the drag origin.
    case GDK_2BUTTON_PRESS:
      drag.maximize_armed_ = true;
      break;
    case GDK_BUTTON_RELEASE:
      drag.press_.held = false;
      break;
    default:
      break;
  }
  return FALSE;  // the page sees every press and release too
}

gboolean WindowDrag::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  // A message that is not a string becomes a null action, which handle refuses.
  gchar* action = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const bool done = static_cast<WindowDrag*>(self)->handle(action);
  g_free(action);
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), done);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

bool WindowDrag::handle(const char* action) {
  if (action == nullptr || window_ == nullptr) return false;
  // The address is checked on each request, since the view may have moved to another page after
  // the script was injected.
  const char* address = webkit_web_view_get_uri(view_);
  if (address == nullptr || !shell::is_own_address(address)) return false;

  if (std::strcmp(action, drag_regions::kDrag) == 0) {
    if (!press_.held) return false;
    press_.held = false;  // the window manager (or GTK) has the pointer from here
    // The move starts from the recorded press position and time, not from the moment the page
    // asked.
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, static_cast<int>(press_.x_root),
                               static_cast<int>(press_.y_root), press_.time);
    return true;
  }
  if (std::strcmp(action, drag_regions::kMaximize) == 0) {
    if (!maximize_armed_) return false;
    maximize_armed_ = false;
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return true;
  }
  log_warn("[window] refused a request from the page that is neither a drag nor a maximise");
  return false;
}

}  // namespace marrowind
