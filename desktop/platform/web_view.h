// The web view that shows the app's page: its own web context with the
// built-in files on the app's scheme, and website data (local storage,
// caches) kept in folders named by the application id under the user's
// XDG data and cache folders, so stored settings survive relaunches.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace marrowind {

// A new view (a floating reference, for a container to take) using
// `content` for its scripts and message handlers.
WebKitWebView* create_web_view(const char* application_id, GResource* assets,
                               WebKitUserContentManager* content);

}  // namespace marrowind
