#include "desktop/commands/dispatcher.h"

#include <fmt/format.h>

#include "desktop/commands/command_table.h"
#include "desktop/commands/task_pool.h"

namespace marrowind {
namespace {

// A body that fails unexpectedly still answers (a failure while the engine
// slots were held has poisoned them, and the next command that needs them
// ends the process).
CommandResult run_body(CommandBody body, const DesktopApp& app, const nlohmann::json& args) {
  try {
    return body(app, args);
  } catch (const std::exception& e) {
    return CommandResult::reject(fmt::format("Marrowind hit an internal error: {}", e.what()));
  }
}

}  // namespace

void dispatch_command(const DesktopApp& app, std::string_view name, const nlohmann::json& args,
                      CommandReply reply) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) {
    reply(CommandResult::reject(fmt::format("Command {} not found", name)));
    return;
  }
  const nlohmann::json arguments = args.is_null() ? nlohmann::json::object() : args;
  if (!arguments.is_object()) {
    reply(CommandResult::reject(
        fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)));
    return;
  }
  if (auto invalid = check_arguments(name, arguments, entry->args)) {
    reply(CommandResult::reject(std::move(*invalid)));
    return;
  }
  if (entry->thread == CommandThread::kMain) {
    reply(run_body(entry->body, app, arguments));
    return;
  }
  run_on_command_pool([&app, body = entry->body, arguments, reply = std::move(reply)] {
    reply(run_body(body, app, arguments));
  });
}

}  // namespace marrowind
