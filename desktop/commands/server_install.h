// The body of server_install: putting the bots on the user's own server. It sends the
// installer from the app's resources (and, on a first install with `bring`, this
// computer's bot accounts) over ssh, records the progress in install.log, saves the
// server the installer reports, and decides where the bots run afterwards: on the server
// (this computer's engines stopped) or, when a move failed, here again.
#pragma once

#include <string_view>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// Refusals before any contact (nothing changes): the legal terms not accepted, the app's
// key, a build without the installer. Then the probe (its failure logged and rejected),
// the move (this computer's engines stopped), the upload, the installer's run and the
// outcome: the saved record, or a rejection that says where the bots are.
CommandResult server_install(const DesktopApp& app, std::string_view host, bool bring);

}  // namespace marrowind
