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

}  // namespace quorvane::testing
