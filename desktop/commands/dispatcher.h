// The one entry for every command the page invokes: finds the command,
// checks its arguments before any body runs, and runs the body on its
// thread. Main-thread commands answer before dispatch_command returns; the
// others answer later from the pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// An unknown name is rejected with "Command {name} not found"; a missing or
// mistyped argument with the invalid-arguments sentence. `args` null counts
// as an empty object.
void dispatch_command(const DesktopApp& app, std::string_view name, const nlohmann::json& args,
                      CommandReply reply);

}  // namespace marrowind
