#include "desktop/startup/startup.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "desktop/remote/server_record.h"
#include "desktop/supervisor/engine_port.h"
#include "desktop/supervisor/engine_stop.h"
#include "desktop/supervisor/engine_supervisor.h"
#include "desktop/supervisor/stray_engines.h"

namespace marrowind {
namespace {

constexpr int kLaunchPortWaitSeconds = 90;

// Check, spawn and store under one hold; the pid when this call started it.
std::optional<pid_t> launch(const DesktopApp& app, EngineMode mode) {
  auto guard = app.state.engine_slots.lock();
  const SlotStart started = start_engine_unless_running(app, guard.slots(), mode);
  if (started.outcome == SlotStart::Outcome::kFailed) {
    log_warn("[startup] the {} engine did not start: {}", engine_files(mode).word, started.error);
  }
  if (started.outcome != SlotStart::Outcome::kStarted) return std::nullopt;
  return started.pid;
}

// The launch's wait for an engine it started: the page hears as soon as it has its port (so it
// asks for the endpoints at once); an engine that ends first is logged.
void await_port(const DesktopApp& app, EngineMode mode, pid_t pid) {
  const auto& data_dir = app.state.data_dir;
  const PortWait waited = wait_for_engine_port(data_dir, mode, pid, kLaunchPortWaitSeconds);
  if (waited.port) app.emit(kEngineReadyEvent, {{"mode", engine_files(mode).word}});
  if (waited.ended) log_warn("[startup] {}", engine_ended_text(data_dir, mode, *waited.ended));
}

// Ends the engines of an earlier run and deletes their runtime files. Under
// the slots lock, so that an engine a command starts meanwhile is neither
// taken for a stray nor robbed of the port it publishes; a slot that
// already holds a child keeps its engine and its runtime file.
void clear_earlier_engines(const DesktopApp& app) {
  const auto& data_dir = app.state.data_dir;
  auto guard = app.state.engine_slots.lock();
  const StrayQuery both{data_dir, std::nullopt};
  std::vector<pid_t> strays = find_stray_engines(both);
  for (EngineMode mode : kBothModes) {
    if (const auto& child = guard.slots()[mode]) std::erase(strays, child->pid());
  }
  kill_stray_engines(strays, both);
  for (EngineMode mode : kBothModes) {
    if (!guard.slots()[mode]) remove_file_quietly(data_dir / engine_files(mode).runtime_file);
  }
}

void launch_local_engines(const DesktopApp& app) {
  const auto& data_dir = app.state.data_dir;
  clear_earlier_engines(app);

  if (const auto server = load_server_info(data_dir)) {
    log_info("[startup] the bots run on the server {}; no engine starts here", server->host);
    return;
  }
  const auto sim = launch(app, EngineMode::kSimulation);
  const auto live = live_engine_allowed(app) ? launch(app, EngineMode::kLive) : std::nullopt;
  if (sim) await_port(app, EngineMode::kSimulation, *sim);
  if (live) await_port(app, EngineMode::kLive, *live);
}

}  // namespace

void launch_engines_at_startup(const DesktopApp& app) {
  launch_local_engines(app);
  log_info("[startup] start-up task finished");
}

void start_startup_task(const DesktopApp& app) {
  try {
    std::thread([&app] { launch_engines_at_startup(app); }).detach();
  } catch (const std::system_error&) {
    fatal_internal_error("failed to spawn thread");
  }
}

void on_window_destroyed(const DesktopApp& app) { stop_all_engines_now(app.state); }

void on_app_exit(const DesktopApp& app) { stop_all_engines_now(app.state); }

}  // namespace marrowind
