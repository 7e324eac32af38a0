#include "desktop/commands/command_table.h"

#include <fmt/format.h>

#include "desktop/commands/engine_commands.h"
#include "desktop/commands/server_commands.h"
#include "desktop/commands/server_install.h"
#include "desktop/remote/server_record.h"

namespace marrowind {
namespace {

CommandResult run_get_endpoints(const DesktopApp& app, const nlohmann::json&) {
  return CommandResult::reply(get_endpoints(app));
}

CommandResult run_start_engine(const DesktopApp& app, const nlohmann::json& args) {
  return start_engine(app, args.at("mode").get_ref<const std::string&>());
}

CommandResult run_stop_engine(const DesktopApp& app, const nlohmann::json& args) {
  return stop_engine(app, args.at("mode").get_ref<const std::string&>());
}

CommandResult run_server_info(const DesktopApp& app, const nlohmann::json&) {
  if (const auto server = load_server_info(app.state.data_dir)) {
    return CommandResult::reply(server_info_reply(*server));
  }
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

// Bodies that come with the legal record, the simulation reset and the updater.
template <const char* Name>
CommandResult not_available(const DesktopApp&, const nlohmann::json&) {
  return CommandResult::reject(not_available_text(Name));
}

constexpr char kResetSimulation[] = "reset_simulation";
constexpr char kLegalStatus[] = "legal_status";
constexpr char kRecordLegalAcceptance[] = "record_legal_acceptance";
constexpr char kCheckUpdate[] = "check_update";
constexpr char kInstallUpdate[] = "install_update";

const std::vector<CommandEntry>& entries() {
  using T = CommandThread;
  using A = ArgType;
  static const std::vector<CommandEntry> table = {
      {"get_endpoints", {}, T::kMain, run_get_endpoints},
      {"start_engine", {{"mode", A::kString}}, T::kMain, run_start_engine},
      {"stop_engine", {{"mode", A::kString}}, T::kMain, run_stop_engine},
      {kResetSimulation, {{"balance", A::kNumber}}, T::kMain, not_available<kResetSimulation>},
      {kLegalStatus, {}, T::kMain, not_available<kLegalStatus>},
      {kRecordLegalAcceptance, {}, T::kMain, not_available<kRecordLegalAcceptance>},
      {kCheckUpdate, {}, T::kTask, not_available<kCheckUpdate>},
      {kInstallUpdate, {}, T::kTask, not_available<kInstallUpdate>},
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

std::span<const CommandEntry> command_table() { return entries(); }

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : entries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string not_available_text(std::string_view name) {
  return fmt::format("{} isn't available in this version of Marrowind yet.", name);
}

}  // namespace marrowind
