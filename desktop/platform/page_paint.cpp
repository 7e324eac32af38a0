/*
 * Runs a one-shot callback once the app's own page has first painted, or once no page will come.
 * The constructor injects a script, limited to the app's origin and run in the drag-region script
 * world, that posts once on first-contentful-paint, and registers its handler in that same world.
 * The message, a failed load and an ended web process all lead to done, which consumes the
 * callback, so whichever comes first is the only one that runs it.
 */
#include "desktop/platform/page_paint.h"

#include "desktop/platform/drag_region_script.h"
#include "desktop/platform/shell_config.h"

namespace marrowind {
namespace {

constexpr const char* kMessageHandler = "marrowindPainted";

// The page's first contentful paint, reported once (the entry is buffered, so a paint before
// the observer counts too).
constexpr const char* kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || window.location.protocol !== 'app:') return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.marrowindPainted;
  if (!channel) return;
  new PerformanceObserver((list, observer) => {
    if (list.getEntriesByName('first-contentful-paint').length === 0) return;
    observer.disconnect();
    channel.postMessage('painted');
  }).observe({ type: 'paint', buffered: true });
})();
)JS";

}  // namespace

PagePaint::PagePaint(WebKitUserContentManager* content) {
  const std::string own_pages = shell::own_address("*");
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      drag_regions::kScriptWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                       drag_regions::kScriptWorld);
  const std::string signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
}

void PagePaint::attach(WebKitWebView* view, std::function<void()> painted) {
  view_ = view;
  painted_ = std::move(painted);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<PagePaint*>(self)->view_ = nullptr;
                   }),
                   this);
}

void PagePaint::on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto& watch = *static_cast<PagePaint*>(self);
  // The message counts only while the view still exists and shows an own-origin address; otherwise
  // it is ignored and the callback stays for a later event.
  const char* address = watch.view_ ? webkit_web_view_get_uri(watch.view_) : nullptr;
  if (address != nullptr && shell::is_own_address(address)) watch.done();
}

gboolean PagePaint::on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar*, GError*,
                                   gpointer self) {
  static_cast<PagePaint*>(self)->done();
  return FALSE;  // WebKit shows its error page
}

void PagePaint::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<PagePaint*>(self)->done();
}

void PagePaint::done() {
  if (!painted_) return;
  // The callback is moved out and cleared before it runs, since a moved-from std::function is not
  // guaranteed empty; a done reached again, from inside painted or from a later event, then
  // returns early.
  auto painted = std::move(painted_);
  painted_ = nullptr;
  painted();
}

}  // namespace marrowind
