/*
 * Answers whether a mode's engine runs and starts the engines that should.
 * start_engine_unless_running works on slots the caller has already locked, so the check, the
 * spawn and the store happen under one hold. ensure_engines_running takes the lock anew for each
 * mode and only logs failures.
 */
#include "desktop/supervisor/engine_supervisor.h"

#include "desktop/account/data_dir.h"
#include "desktop/base/log.h"
#include "desktop/supervisor/engine_spawn.h"
#include "desktop/supervisor/live_gates.h"

namespace marrowind {

bool engine_running(AppState& state, EngineMode mode) {
  auto guard = state.engine_slots.lock_even_if_poisoned();
  auto& child = guard.slots()[mode];
  return child && child->check() == ChildProcess::Check::kRunning;
}

SlotStart start_engine_unless_running(const DesktopApp& app, EngineSlots& slots, EngineMode mode) {
  auto& child = slots[mode];
  if (child) {
    if (child->check() == ChildProcess::Check::kRunning) {
      return {SlotStart::Outcome::kAlreadyRunning, {}};
    }
    // A child no longer running is waited for and dropped before the new spawn, so its exit is
    // collected rather than left behind.
    child->wait();
    child.reset();
  }
  SpawnOutcome spawned = spawn_engine(app.resources, app.state.data_dir, mode);
  if (auto* error = std::get_if<std::string>(&spawned)) {
    return {SlotStart::Outcome::kFailed, std::move(*error)};
  }
  child = std::move(std::get<std::unique_ptr<ChildProcess>>(spawned));
  return {SlotStart::Outcome::kStarted, {}, child->pid()};
}

bool live_engine_allowed(const DesktopApp& app) {
  return legal_accepted(app.state.data_dir) && credentials_configured(user_config_dir());
}

void ensure_engines_running(const DesktopApp& app, bool want_live) {
  // Live is skipped unless it is asked for and both gates pass; simulation is always ensured.
  const bool live = want_live && live_engine_allowed(app);
  for (EngineMode mode : kBothModes) {
    if (mode == EngineMode::kLive && !live) continue;
    auto guard = app.state.engine_slots.lock();
    const SlotStart started = start_engine_unless_running(app, guard.slots(), mode);
    if (started.outcome == SlotStart::Outcome::kFailed) {
      log_warn("[supervisor] the {} engine did not start: {}", engine_files(mode).word,
               started.error);
    }
  }
}

}  // namespace marrowind
