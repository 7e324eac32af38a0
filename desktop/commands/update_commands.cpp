/*
 * Checks for and installs app updates through the registered updater factory, building a fresh
 * Updater on each call. install_update works in a fixed order: location guard, check, download
 * with progress events, record which engines ran, stop all engines at once, install, restart. If
 * restart returns, the update failed; the engines that ran are started again unless a server is
 * saved. Progress goes to the page as events, and a failed event is swallowed.
 */
#include "desktop/commands/update_commands.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "desktop/base/log.h"
#include "desktop/remote/server_record.h"
#include "desktop/supervisor/engine_stop.h"
#include "desktop/supervisor/engine_supervisor.h"
#include "desktop/update/update_error.h"
#include "desktop/update/update_location.h"
#include "desktop/update/update_progress.h"
#include "desktop/update/update_service.h"

namespace marrowind {
namespace {

using update::Release;
using update::UpdateError;
using update::Updater;

constexpr const char* kNotSetUp = "Marrowind's updater isn't set up, so it can't update itself";

// The target of /proc/self/exe. Any error or an empty path means the read-only guard is skipped.
std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

nlohmann::ordered_json update_info(const Release& release, const Updater& updater) {
  nlohmann::ordered_json info;
  info["version"] = release.version;
  info["current_version"] = updater.current_version();
  // Missing notes or date become JSON null, so the page always gets all four keys, in this order.
  info["notes"] = release.notes ? nlohmann::ordered_json(*release.notes) : nullptr;
  info["date"] = release.date ? nlohmann::ordered_json(*release.date) : nullptr;
  return info;
}

// Sending an event never fails the command.
void emit_update_progress(const DesktopApp& app, const nlohmann::json& payload) {
  try {
    app.emit(kUpdateProgressEvent, payload);
  } catch (...) {
  }
}

struct EnginesBefore {
  bool simulation = false;
  bool live = false;
};

// After a failed install: the engines that ran start again, unless the bots
// run on a server (then none ran here).
void bring_engines_back(const DesktopApp& app, const EnginesBefore& before) {
  // When neither engine ran there is nothing to bring back.
  if (!before.simulation && !before.live) return;
  if (load_server_info(app.state.data_dir)) return;
  // before.live decides whether the live engine may start again.
  ensure_engines_running(app, before.live);
}

}  // namespace

CommandResult check_update(const DesktopApp& app) {
  if (app.updater == nullptr) return CommandResult::reject(kNotSetUp);
  try {
    const Updater updater = app.updater->build();
    const std::optional<Release> release = updater.check();
    if (!release) return CommandResult::reply(nullptr);
    return CommandResult::reply(update_info(*release, updater));
  } catch (const UpdateError& e) {
    return CommandResult::reject(e.what());
  }
}

CommandResult install_update(const DesktopApp& app) {
  // The read-only guard runs first, and only when the executable's path can be resolved.
  if (const auto executable = running_executable()) {
    if (update_location_read_only(*executable, ::getpid())) {
      return CommandResult::reject(std::string(kReadOnlyLocationText));
    }
  }
  if (app.updater == nullptr) return CommandResult::reject(kNotSetUp);

  std::optional<Updater> updater;
  std::optional<update::VerifiedPackage> package;
  try {
    updater.emplace(app.updater->build());
    const std::optional<Release> release = updater->check();
    if (!release) return CommandResult::reject("there is no update to install");
    // Chunk lengths add up here. With a known total each chunk emits a percentage, otherwise null.
    std::uint64_t received = 0;
    package.emplace(
        updater->download(*release, [&](std::size_t length, std::optional<std::uint64_t> total) {
          received += length;
          emit_update_progress(app, total ? nlohmann::json(progress_percent(received, *total))
                                          : nlohmann::json(nullptr));
        }));
  } catch (const UpdateError& e) {
    return CommandResult::reject(e.what());
  }
  // 100 is sent once the download returns, even when the total size was unknown.
  emit_update_progress(app, 100);

  // Read before stopping, since afterwards both would read as stopped.
  const EnginesBefore before{engine_running(app.state, EngineMode::kSimulation),
                             engine_running(app.state, EngineMode::kLive)};
  // The engines stop only after a successful download, so a failed check or download leaves them
  // running.
  stop_all_engines_now(app.state);
  std::string failure;
  try {
    updater->install(*package);
    log_info("[update] installed; restarting");
    failure = updater->restart();
  } catch (const std::exception& e) {  // UpdateError, or anything unforeseen: engines come back
    failure = e.what();
  }
  log_warn("[update] the update didn't complete: {}", failure);
  bring_engines_back(app, before);
  return CommandResult::reject(install_error_text(failure));
}

CommandResult run_check_update(const DesktopApp& app, const nlohmann::json&) {
  return check_update(app);
}

CommandResult run_install_update(const DesktopApp& app, const nlohmann::json&) {
  return install_update(app);
}

}  // namespace marrowind
