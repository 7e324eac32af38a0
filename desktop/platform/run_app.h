// Marrowind's entry on GTK and WebKitGTK: the data directory, the
// application with its single-instance guard, the managed state, the page's
// command handler, the start-up task, the window and the exit hooks, and
// the event loop.
//
// The application id is the single-instance guard on the session bus: a
// second launch hands over to the running instance (which brings its window
// forward) and exits 0 without starting or ending an engine. An exclusive
// lock on the data directory guards where the bus cannot (no session bus,
// or another bus for the same home directory): a second primary instance
// exits 0 too.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "desktop/app_config/app_config.h"
#include "desktop/platform/page_bridge.h"
#include "desktop/update/update_settings.h"

namespace marrowind {

struct ShellOptions {
  const char* application_id = config::app_config().identifier;
  GResource* assets = nullptr;  // the built-in page, under the resource prefix "/app"
  // The release address and key the updater trusts: the build's own (test
  // builds may give others).
  update::UpdateSettings update_settings = update::built_in_update_settings();
  // Test builds: commands of their own, and a look at the view once it exists.
  ShellCommands extra_commands;
  std::function<void(WebKitWebView* view, WebKitUserContentManager* content)> on_view;
};

// Runs the application; reads no command-line argument (GTK is given only
// the program name). Ends the process with the event loop's exit status,
// without tearing down what the start-up thread may still use. Without a
// display it ends with "error while building Quorvane" and status 1.
[[noreturn]] void run_app(const char* program_name, ShellOptions options);

}  // namespace marrowind
