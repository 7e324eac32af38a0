/*
 * Starts from the built-in update settings and replaces the endpoint and the public key, each
 * independently, from the environment, logging a warning for each replacement.
 */
#include "desktop/app/update_overrides.h"

#include <cstdlib>

#include "desktop/base/log.h"

namespace marrowind {
namespace {

// A non-empty environment variable's value, or none.
const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so exporting the variable as empty keeps the built-in setting.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

update::UpdateSettings update_settings_with_overrides() {
  update::UpdateSettings settings = update::built_in_update_settings();
  if (const char* endpoint = environment_value("QUORVANE_UPDATE_ENDPOINT")) {
    settings.endpoint = endpoint;
    log_warn(
        "QUORVANE_UPDATE_ENDPOINT is set: updates are looked for at {}, not at the built-in "
        "address",
        settings.endpoint);
  }
  // Unlike the endpoint warning, this one does not print the new value.
  if (const char* pubkey = environment_value("QUORVANE_UPDATE_PUBKEY")) {
    settings.pubkey = pubkey;
    log_warn(
        "QUORVANE_UPDATE_PUBKEY is set: updates are checked against that key, not the built-in "
        "one");
  }
  return settings;
}

}  // namespace marrowind
