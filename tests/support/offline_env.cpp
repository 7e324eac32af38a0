/*
 * Builds the environment maps handed to an engine under test. HOME is the test's directory, and
 * every outside service other than the ESPN host a caller may pass is pointed at the dead local
 * address.
 */
#include "tests/support/offline_env.h"

namespace quorvane::testing {

std::map<std::string, std::string> offline_env(const std::filesystem::path& home,
                                               const std::string& espn_host) {
  return {{"HOME", home.string()},
          {"QUORVANE_ESPN_HOST", espn_host},
          {"QUORVANE_SOFASCORE_API_HOST", kDeadHost},
          {"QUORVANE_SOFASCORE_WEB_HOST", kDeadHost},
          {"QUORVANE_PUSHOVER_URL", kDeadHost}};
}

std::map<std::string, std::string> offline_env_without_credentials(
    const std::filesystem::path& home) {
  std::map<std::string, std::string> env = offline_env(home);
  for (const char* name :
       {"VELTRIX_API_TOKEN", "KALSHI_API_KEY_ID", "KALSHI_PRIVATE_KEY_PATH",
        "QUORVANE_ALLOW_ENV_CREDENTIALS", "QUORVANE_CREDENTIAL_BACKEND", "VELTRIX_PUSHOVER_TOKEN",
        "VELTRIX_PUSHOVER_USER", "DBUS_SESSION_BUS_ADDRESS"}) {
    // None of these names comes from offline_env, so each is added as a new key whose value is the
    // empty string.
    env[name] = "";
  }
  return env;
}

}  // namespace quorvane::testing
