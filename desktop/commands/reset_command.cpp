#include "desktop/commands/reset_command.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "desktop/account/paper_balance.h"
#include "desktop/account/simulation_account.h"
#include "desktop/account/simulation_reset_script.h"
#include "desktop/base/file_replace.h"
#include "desktop/base/log.h"
#include "desktop/base/unix_now.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/run_remote.h"
#include "desktop/remote/server_record.h"
#include "desktop/supervisor/engine_port.h"
#include "desktop/supervisor/engine_spawn.h"
#include "desktop/supervisor/engine_stop.h"
#include "desktop/supervisor/engine_supervisor.h"
#include "desktop/supervisor/stray_engines.h"

namespace marrowind {
namespace {

constexpr EngineMode kSim = EngineMode::kSimulation;
constexpr int kStrayLooks = 20;
constexpr auto kStrayLookPause = std::chrono::milliseconds(250);

CommandResult reset_on_server(const DesktopApp& app, const ServerInfo& server,
                              const std::string& balance) {
  try {
    run_remote(app.state.data_dir, server.host, remote_reset_command(kServerDataDir, balance));
  } catch (const RemoteError& e) {
    return CommandResult::reject(e.what());
  }
  return CommandResult::reply(0);
}

// True once no simulation engine for this data directory is listed, looking
// again up to 20 times a quarter of a second apart.
bool strays_gone(const std::filesystem::path& data_dir) {
  const StrayQuery query{data_dir, kSim};
  for (int look = 0; !find_stray_engines(query).empty(); ++look) {
    if (look == kStrayLooks) return false;
    std::this_thread::sleep_for(kStrayLookPause);
  }
  return true;
}

// Stops the simulation slot gracefully; true when it held a running engine.
bool stop_simulation(const DesktopApp& app) {
  auto guard = app.state.engine_slots.lock();
  const auto& child = guard.slots()[kSim];
  const bool running = child && child->check() == ChildProcess::Check::kRunning;
  stop_engine_slot(app.state.data_dir, kSim, guard.slots(), StopKind::kGraceful);
  return running;
}

// A reset refused after the stop: the engine that ran before starts again on
// its untouched account (its port is not waited for; the page finds it).
CommandResult refuse_after_stop(const DesktopApp& app, bool was_running, std::string sentence) {
  if (was_running) {
    auto guard = app.state.engine_slots.lock();
    const SlotStart started = start_engine_unless_running(app, guard.slots(), kSim);
    if (started.outcome == SlotStart::Outcome::kFailed) {
      log_warn("[reset] the simulation engine did not start again: {}", started.error);
    }
  }
  return CommandResult::reject(std::move(sentence));
}

std::string not_saved(const std::string& error) {
  return "couldn't save the starting amount: " + error;
}

CommandResult reset_here(const DesktopApp& app, const std::string& balance) {
  const auto& data_dir = app.state.data_dir;
  // The amount is written beside its file before anything stops, so that a
  // disk that can't take it refuses the reset with the engine untouched; it
  // takes its place once the old engine is gone, before the account moves.
  StagedReplacement amount(data_dir / kPaperBalanceFile, balance);
  if (const auto& error = amount.write_error()) return CommandResult::reject(not_saved(*error));

  const bool was_running = stop_simulation(app);
  if (!strays_gone(data_dir)) {
    return refuse_after_stop(
        app, was_running,
        "a simulation engine is still running and would overwrite the new account — quit and "
        "reopen the app, then try again");
  }
  if (const auto error = amount.commit()) {
    return refuse_after_stop(app, was_running, not_saved(*error));
  }
  const std::uint64_t second = free_backup_second(data_dir, unix_now());
  archive_simulation_account(data_dir, second);
  log_info("[reset] the simulation account was archived with the suffix .bak-{}; new balance {}",
           second, balance);

  pid_t started = 0;
  {
    auto guard = app.state.engine_slots.lock();
    SpawnOutcome spawned = spawn_engine(app.resources, data_dir, kSim);
    if (auto* error = std::get_if<std::string>(&spawned)) return CommandResult::reject(*error);
    auto& child = guard.slots()[kSim];
    child = std::move(std::get<std::unique_ptr<ChildProcess>>(spawned));
    started = child->pid();
  }
  const PortWait waited = wait_for_engine_port(data_dir, kSim, started, start_port_wait_seconds());
  if (waited.port) return CommandResult::reply(*waited.port);
  if (waited.ended) return CommandResult::reject(engine_ended_text(data_dir, kSim, *waited.ended));
  return CommandResult::reject("the simulation engine didn't restart in time");
}

}  // namespace

CommandResult reset_simulation(const DesktopApp& app, double balance) {
  if (!std::isfinite(balance) || !(balance > 0)) {
    return CommandResult::reject("Pick a starting amount above zero.");
  }
  const std::string text = balance_text(balance);
  if (const auto server = load_server_info(app.state.data_dir)) {
    return reset_on_server(app, *server, text);
  }
  return reset_here(app, text);
}

CommandResult run_reset_simulation(const DesktopApp& app, const nlohmann::json& args) {
  return reset_simulation(app, args.at("balance").get<double>());
}

}  // namespace marrowind
