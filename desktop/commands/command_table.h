// The fourteen commands the page may call: their arguments, the thread their
// body runs on, and the body.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/commands/command_args.h"
#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

enum class CommandThread {
  kMain,  // one at a time on the calling thread, in arrival order
  kPool,  // off the calling thread, on the command pool (task_pool.h); answers in any order
};

using CommandBody = CommandResult (*)(const DesktopApp& app, const nlohmann::json& args);

struct CommandEntry {
  std::string_view name;
  std::vector<ArgRule> args;
  CommandThread thread;
  CommandBody body;
};

std::span<const CommandEntry> command_table();

// The entry of `name` (exact, case-sensitive); nullptr when there is none.
const CommandEntry* find_command(std::string_view name);

}  // namespace marrowind
