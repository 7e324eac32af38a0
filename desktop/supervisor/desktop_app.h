// What commands, hooks and background tasks get from the running
// application: its resource folder (where the engine program lives), its
// managed state, the way to send an event to the page, and its registered
// updater (update_service.h).
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "desktop/supervisor/app_state.h"

namespace marrowind {

class UpdateService;

using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

struct DesktopApp {
  std::filesystem::path resources;
  AppState& state;
  EventSink emit;
  const UpdateService* updater = nullptr;  // none: the update commands say it isn't set up
};

}  // namespace marrowind
