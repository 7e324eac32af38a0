// The web view that shows the app's page: its own web context with the
// built-in files on the app's scheme, and website data (local storage,
// caches) kept in folders named by the application id under the user's
// XDG data and cache folders, so stored settings survive relaunches; and the
// renderer WebKit uses in this process.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace marrowind {

// Call before any WebKit object exists, while the process has one thread.
// The page is drawn on the processor (create_web_view), and WebKit's DMA-BUF
// renderer only carries frames drawn by the graphics processor: it is left
// off (unless WEBKIT_DISABLE_DMABUF_RENDERER is set already), so the view no
// longer brings up a GL display of its own before its web process starts.
void leave_dmabuf_renderer_off();

// A new view (a floating reference, for a container to take) using
// `content` for its scripts and message handlers.
WebKitWebView* create_web_view(const char* application_id, GResource* assets,
                               WebKitUserContentManager* content);

}  // namespace marrowind
