// The updater's settings, from the compiled-in configuration (app_config.h): the version of
// this build, the address of the newest release's manifest, and the public key every release
// must be signed with (base64 of a minisign public-key file). Nothing at run time changes
// them; only the test programs replace the address and key (desktop/app/update_overrides.h).
#pragma once

#include <string>

namespace marrowind::update {

struct UpdateSettings {
  std::string version;
  std::string endpoint;
  std::string pubkey;
};

// This build's version ("0.1.11"), reported to the page as the running version.
const std::string& app_version();

// The settings as built.
UpdateSettings built_in_update_settings();

}  // namespace marrowind::update
