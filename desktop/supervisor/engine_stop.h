// Stopping engines: one slot gracefully (TERM, up to 20 looks 250 ms apart,
// KILL, then the mode's strays) or at once (TERM and go), and both slots.
#pragma once

#include <filesystem>

#include "desktop/account/engine_mode.h"
#include "desktop/supervisor/app_state.h"

namespace marrowind {

enum class StopKind { kGraceful, kImmediate };

// The caller holds the slots mutex. Empties the mode's slot, collects the
// mode's strays (without the slot's own child) before signalling anything,
// stops the child and the strays, and deletes the mode's runtime file.
void stop_engine_slot(const std::filesystem::path& data_dir, EngineMode mode, EngineSlots& slots,
                      StopKind kind);

// Both slots, graceful; returns when both engines are gone.
void stop_all_engines(AppState& state);

// Both slots, TERM only; returns once the signals are sent.
void stop_all_engines_now(AppState& state);

}  // namespace marrowind
