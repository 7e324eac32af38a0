/*
 * Stops the engine children held in the slots, and each mode's strays, either waiting for them to
 * end or only signalling them. stop_engine_slot first moves the child out of its slot. It then
 * lists the mode's strays without that child's pid, so the child is never signalled as a stray
 * too, and it deletes the runtime file last so no stale port outlives the stop. The two whole-app
 * functions take the slots lock even when it is poisoned and run each mode of kBothModes in turn.
 */
#include "desktop/supervisor/engine_stop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "desktop/supervisor/stray_engines.h"

namespace marrowind {
namespace {

constexpr int kGraceChecks = 20;
constexpr auto kGraceSleep = std::chrono::milliseconds(250);

// At most 20 checks 250 ms apart, about 5 seconds, before KILL. The final wait collects the child
// on either path.
void stop_gracefully(ChildProcess& child, const char* word) {
  child.signal(SIGTERM);
  for (int i = 0; i < kGraceChecks; ++i) {
    if (child.check() == ChildProcess::Check::kExited) return;
    std::this_thread::sleep_for(kGraceSleep);
  }
  // The warning is logged only when signal reports that KILL was sent.
  if (child.signal(SIGKILL)) {
    log_warn("[supervisor] the {} engine (pid {}) outlived TERM — sent KILL", word, child.pid());
  }
  child.wait();
}

}  // namespace

void stop_engine_slot(const std::filesystem::path& data_dir, EngineMode mode, EngineSlots& slots,
                      StopKind kind) {
  std::unique_ptr<ChildProcess> child = std::move(slots[mode]);
  const StrayQuery query{data_dir, mode};
  std::vector<pid_t> strays = find_stray_engines(query);
  if (child) std::erase(strays, child->pid());

  if (kind == StopKind::kGraceful) {
    if (child) stop_gracefully(*child, engine_files(mode).word);
    child.reset();
    kill_stray_engines(strays, query);
  } else {
    if (child) child->signal(SIGTERM);  // an exit already collected is never signalled
    child.reset();                      // collected later by the reaper
    for (pid_t pid : strays) send_terminate(pid);
  }
  remove_file_quietly(data_dir / engine_files(mode).runtime_file);
}

void stop_all_engines(AppState& state) {
  auto guard = state.engine_slots.lock_even_if_poisoned();
  for (EngineMode mode : kBothModes) {
    stop_engine_slot(state.data_dir, mode, guard.slots(), StopKind::kGraceful);
  }
}

void stop_all_engines_now(AppState& state) {
  auto guard = state.engine_slots.lock_even_if_poisoned();
  for (EngineMode mode : kBothModes) {
    stop_engine_slot(state.data_dir, mode, guard.slots(), StopKind::kImmediate);
  }
}

}  // namespace marrowind
