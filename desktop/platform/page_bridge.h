// The native half of the bridge between the app's own page and the command
// layer. It injects the bridge script (bridge_script.h) into the app's own
// documents only, answers each message through dispatch_command, and sends
// the application's events to the page.
//
// A message is answered only while the view shows a page of the app's own
// origin; any other page's message is refused. Main-thread commands run
// inside the message's handler, so they run one at a time in the order the
// page sent them, and the window waits meanwhile. Replies and events from
// other threads are carried to the main thread before they touch WebKit.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// A command the shell answers itself, ahead of the dispatcher (test builds
// add their own). It may answer from any thread.
using ShellCommand =
    std::function<void(const DesktopApp& app, const nlohmann::json& args, CommandReply reply)>;
using ShellCommands = std::map<std::string, ShellCommand, std::less<>>;

class PageBridge {
 public:
  PageBridge(const DesktopApp& app, WebKitUserContentManager* manager, ShellCommands extra);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The view whose address every message is checked against (until it is
  // destroyed: then every message is refused and events are dropped).
  void attach(WebKitWebView* view);

  // Main thread only. Dropped unless the view shows one of the app's pages.
  void deliver_event(std::string_view event, const nlohmann::json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  const DesktopApp& app_;
  ShellCommands extra_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace marrowind
