// When the app's own page has first painted: a script injected at document
// start into the app's own pages, in the window's script world (the page's
// scripts can't reach its handler), tells the shell once the page's first
// contentful paint is done. The shell then takes its own splash away
// (native_splash.h): the frame that paint produced was sent to the window
// before the script's message, so the page shows in its place with no frame
// between.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace marrowind {

class PagePaint {
 public:
  // Injects the script into `content`'s own pages and listens for it.
  explicit PagePaint(WebKitUserContentManager* content);
  PagePaint(const PagePaint&) = delete;
  PagePaint& operator=(const PagePaint&) = delete;

  // Runs `painted` once, when `view`'s page of the app's own origin has painted, or when the
  // view will show none (its load failed or its web process ended).
  void attach(WebKitWebView* view, std::function<void()> painted);

 private:
  static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                         gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const gchar* uri,
                                 GError* error, gpointer self);
  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer self);
  void done();

  WebKitWebView* view_ = nullptr;
  std::function<void()> painted_;
};

}  // namespace marrowind
