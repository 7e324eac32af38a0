#include "desktop/update/update_settings.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "desktop/app_config/app_config.h"

namespace marrowind::update {

namespace {

// A non-empty environment variable's value, or none.
const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

const std::string& app_version() {
  static const std::string version = config::app_config().version;
  return version;
}

UpdateSettings built_in_update_settings() {
  const config::UpdaterConfig& built_in = config::app_config().updater;
  return {app_version(), built_in.endpoint, built_in.pubkey};
}

UpdateSettings update_settings() {
  UpdateSettings settings = built_in_update_settings();
  if (const char* endpoint = environment_value("QUORVANE_UPDATE_ENDPOINT")) {
    settings.endpoint = endpoint;
    spdlog::warn(
        "QUORVANE_UPDATE_ENDPOINT is set: updates are looked for at {}, not at the "
        "built-in address",
        settings.endpoint);
  }
  if (const char* pubkey = environment_value("QUORVANE_UPDATE_PUBKEY")) {
    settings.pubkey = pubkey;
    spdlog::warn(
        "QUORVANE_UPDATE_PUBKEY is set: updates are checked against that key, not the "
        "built-in one");
  }
  return settings;
}

}  // namespace marrowind::update
