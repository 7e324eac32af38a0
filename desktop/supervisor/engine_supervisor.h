// The supervisor's questions and starts that later callers use: is a mode's
// engine running, start it when it is not (check, spawn and store under one
// hold of the slots, so two callers never leave two engines on one state
// file), and start whatever should run.
#pragma once

#include <sys/types.h>

#include <string>

#include "desktop/account/engine_mode.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// The slot holds a child that one non-blocking look finds running (an exit
// found is collected; an error of the look counts as not running). Takes the
// lock itself, even when poisoned.
bool engine_running(AppState& state, EngineMode mode);

struct SlotStart {
  enum class Outcome { kStarted, kAlreadyRunning, kFailed } outcome;
  std::string error;  // kFailed: the spawn's sentence
  pid_t pid = 0;      // kStarted: the new child
};

// The caller holds the slots mutex. Spawns into the mode's slot unless it
// holds a running child; an exited child is collected first.
SlotStart start_engine_unless_running(const DesktopApp& app, EngineSlots& slots, EngineMode mode);

// Starts the simulation engine, and the live one when `want_live` and both
// live gates hold, unless they run; waits for no port and reports nothing.
void ensure_engines_running(const DesktopApp& app, bool want_live);

// Both live gates: the legal terms accepted and credentials saved.
bool live_engine_allowed(const DesktopApp& app);

}  // namespace marrowind
