// The app's own scheme (app://marrowind/...): serves the files compiled into
// the executable, by path, with their content type; a path that names no
// built-in file answers 404. Nothing is ever read from the file system.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace marrowind {

// Registers the scheme on `context`, secure (the page is a secure context)
// and CORS-enabled (module scripts load from it). `assets` holds the files
// under the resource prefix "/app"; it must live as long as the context.
void register_asset_scheme(WebKitWebContext* context, GResource* assets);

}  // namespace marrowind
