// The body of reset_simulation: the simulation's paper account starts over at
// a new starting balance, on the saved server (one remote command) or here
// (stop, strays gone, balance written, account archived, engine started).
// The live engine and its files are never touched.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// Replies with the new simulation engine's port, or 0 when the bots run on a
// server; else rejects with one sentence. A starting amount that can't be
// written is refused before the engine stops; a refusal after the stop starts
// the engine that ran before again, on its untouched account.
CommandResult reset_simulation(const DesktopApp& app, double balance);

// The table's form: `balance` (a JSON number, checked by the dispatcher).
CommandResult run_reset_simulation(const DesktopApp& app, const nlohmann::json& args);

}  // namespace marrowind
