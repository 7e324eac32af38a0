// The bodies of check_update and install_update, on the registered updater
// (DesktopApp::updater). Both run off the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// {version, current_version, notes, date} of a newer release, or null; or
// the updater's error text. Changes nothing.
CommandResult check_update(const DesktopApp& app);

// Guards (read-only location), check, download with progress events, then
// the engines stopped at once, the install and the restart, which never
// returns. A failed install brings back the engines that ran (unless a server
// is saved) and rejects with the updater's text, or with the read-only
// sentence when that text names error 30.
CommandResult install_update(const DesktopApp& app);

// The table's forms (no arguments).
CommandResult run_check_update(const DesktopApp& app, const nlohmann::json& args);
CommandResult run_install_update(const DesktopApp& app, const nlohmann::json& args);

}  // namespace marrowind
