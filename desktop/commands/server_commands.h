// The bodies of the server commands the page calls: the app's public key, the install
// log, starting, stopping, restarting or reading one bot on the server, and leaving the
// server (forgetting it, or bringing the bots home first).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// The public key line (made with ssh-keygen on first use), or its error text.
CommandResult server_key(const DesktopApp& app);

// The whole install log; an empty text when it is missing or not UTF-8.
CommandResult server_log(const DesktopApp& app);

// Refusals in order: no server saved, a mode other than live/paper/sim/simulation, an
// action other than log/stop/start/restart. Then the action's fixed command on the saved
// server: its output untrimmed, or the error sentence of the run.
CommandResult server_control(const DesktopApp& app, std::string_view mode, std::string_view action);

// With no server saved: "no server is connected". Forgetting never contacts the server.
// Moving back stops both bots there, downloads and unpacks their files here; any failure
// of that keeps the server saved and starts nothing. Otherwise server.json is deleted
// and the local engines are started (the live one only when moving back and allowed).
CommandResult server_disconnect(const DesktopApp& app, bool move_back);

}  // namespace marrowind
