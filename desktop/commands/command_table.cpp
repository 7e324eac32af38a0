/*
 * Maps each command name to its argument rules, its thread and a body of the common signature. The
 * run_ wrappers unpack arguments that the dispatcher has already checked against the rules, so
 * their at() and get calls find the keys with the right types. The table is built once, and
 * lookups scan it in order.
 */
#include "desktop/commands/command_table.h"

#include "desktop/commands/engine_commands.h"
#include "desktop/commands/legal_commands.h"
#include "desktop/commands/reset_command.h"
#include "desktop/commands/server_commands.h"
#include "desktop/commands/server_install.h"
#include "desktop/commands/update_commands.h"
#include "desktop/remote/server_record.h"

namespace marrowind {
namespace {

CommandResult run_get_endpoints(const DesktopApp& app, const nlohmann::json&) {
  return CommandResult::reply(get_endpoints(app));
}

CommandResult run_start_engine(const DesktopApp& app, const nlohmann::json& args) {
  // get_ref to a string holds only because the rule for mode is kString; a rule's type and its
  // wrapper must change together.
  return start_engine(app, args.at("mode").get_ref<const std::string&>());
}

CommandResult run_stop_engine(const DesktopApp& app, const nlohmann::json& args) {
  return stop_engine(app, args.at("mode").get_ref<const std::string&>());
}

CommandResult run_server_info(const DesktopApp& app, const nlohmann::json&) {
  if (const auto server = load_server_info(app.state.data_dir)) {
    return CommandResult::reply(server_info_reply(*server));
  }
  // No saved server is answered as JSON null, not as a rejection.
  return CommandResult::reply(nullptr);
}

CommandResult run_server_key(const DesktopApp& app, const nlohmann::json&) {
  return server_key(app);
}

CommandResult run_server_log(const DesktopApp& app, const nlohmann::json&) {
  return server_log(app);
}

CommandResult run_server_install(const DesktopApp& app, const nlohmann::json& args) {
  return server_install(app, args.at("host").get_ref<const std::string&>(),
                        args.at("bring").get<bool>());
}

CommandResult run_server_control(const DesktopApp& app, const nlohmann::json& args) {
  return server_control(app, args.at("mode").get_ref<const std::string&>(),
                        args.at("action").get_ref<const std::string&>());
}

CommandResult run_server_disconnect(const DesktopApp& app, const nlohmann::json& args) {
  return server_disconnect(app, args.at("moveBack").get<bool>());
}

const std::vector<CommandEntry>& entries() {
  using T = CommandThread;
  using A = ArgType;
  // A function-local static is initialised once, thread-safely, on first call, and is never
  // changed afterwards. Only the two update commands and server_install, server_control and
  // server_disconnect run on the pool.
  static const std::vector<CommandEntry> table = {
      {"get_endpoints", {}, T::kMain, run_get_endpoints},
      {"start_engine", {{"mode", A::kString}}, T::kMain, run_start_engine},
      {"stop_engine", {{"mode", A::kString}}, T::kMain, run_stop_engine},
      {"reset_simulation", {{"balance", A::kNumber}}, T::kMain, run_reset_simulation},
      {"legal_status", {}, T::kMain, run_legal_status},
      {"record_legal_acceptance", {}, T::kMain, run_record_legal_acceptance},
      {"check_update", {}, T::kPool, run_check_update},
      {"install_update", {}, T::kPool, run_install_update},
      {"server_key", {}, T::kMain, run_server_key},
      {"server_info", {}, T::kMain, run_server_info},
      {"server_log", {}, T::kMain, run_server_log},
      {"server_install",
       {{"host", A::kString}, {"bring", A::kBoolean}},
       T::kPool,
       run_server_install},
      {"server_control",
       {{"mode", A::kString}, {"action", A::kString}},
       T::kPool,
       run_server_control},
      {"server_disconnect", {{"moveBack", A::kBoolean}}, T::kPool, run_server_disconnect},
  };
  return table;
}

}  // namespace

// The span views the static vector, so it stays valid for the whole run.
std::span<const CommandEntry> command_table() { return entries(); }

const CommandEntry* find_command(std::string_view name) {
  // A linear scan over the fourteen entries; a name must match exactly.
  for (const CommandEntry& entry : entries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace marrowind
