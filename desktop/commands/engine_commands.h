// The bodies of the three engine commands the page calls: the endpoints of
// both engines, starting one engine and stopping one.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// {token, sim: {running, port, url}, live: {...}, data_dir, server}, every
// member present (absent values are null), read under the slots lock.
nlohmann::ordered_json get_endpoints(const DesktopApp& app);

// The per-install API token from the per-user directory, trimmed; null when
// missing, not UTF-8 or empty.
nlohmann::ordered_json read_api_token();

// Gates in order: mode, saved server, legal terms (live), credentials
// (live), an engine already alive (its port or "engine is starting…"), an
// exited one collected, spawn under the lock, then up to 45 s for the port
// without it; an engine that ends meanwhile is answered at once.
CommandResult start_engine(const DesktopApp& app, std::string_view mode_text);

// Graceful stop of the mode's slot and strays; null.
CommandResult stop_engine(const DesktopApp& app, std::string_view mode_text);

}  // namespace marrowind
