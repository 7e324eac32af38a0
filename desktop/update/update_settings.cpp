/*
 * Copies the compiled-in configuration into UpdateSettings; the version is copied once into a
 * function-local static so that app_version can hand out a reference.
 */
#include "desktop/update/update_settings.h"

#include "desktop/app_config/app_config.h"

namespace marrowind::update {

const std::string& app_version() {
  static const std::string version = config::app_config().version;
  return version;
}

UpdateSettings built_in_update_settings() {
  const config::UpdaterConfig& built_in = config::app_config().updater;
  return {app_version(), built_in.endpoint, built_in.pubkey};
}

}  // namespace marrowind::update
