/*
 * Resolves the base address of each outside service. An environment variable, once trimmed, wins
 * when it is non-empty; otherwise the built-in public default is used. entry maps each enum value
 * to its variable name and default, and outside_host reads the environment on every call.
 */
#include "engine/model/outside_hosts.h"

#include <cstdlib>

#include "engine/base/text.h"

namespace quorvane {

namespace {
struct HostEntry {
  const char* variable;
  const char* fallback;
};

HostEntry entry(OutsideHost host) {
  switch (host) {
    case OutsideHost::kKalshi:
      return {"QUORVANE_KALSHI_HOST", "https://api.elections.kalshi.com/trade-api/v2"};
    case OutsideHost::kEspn:
      return {"QUORVANE_ESPN_HOST", "https://site.api.espn.com/apis/site/v2/sports"};
    case OutsideHost::kSofascoreApi:
      return {"QUORVANE_SOFASCORE_API_HOST", "https://api.sofascore.com"};
    case OutsideHost::kSofascoreWeb:
      return {"QUORVANE_SOFASCORE_WEB_HOST", "https://www.sofascore.com"};
    case OutsideHost::kPolymarketGamma:
      return {"QUORVANE_GAMMA_HOST", "https://gamma-api.polymarket.com"};
    case OutsideHost::kPolymarketClob:
      return {"QUORVANE_CLOB_HOST", "https://clob.polymarket.com"};
    case OutsideHost::kPushover:
      return {"QUORVANE_PUSHOVER_URL", "https://api.pushover.net/1/messages.json"};
  }
  // Reached only for a value outside the enum's listed members.
  return {"", ""};
}
}  // namespace

std::string outside_host(OutsideHost host) {
  const HostEntry e = entry(host);
  // An override made only of whitespace trims to empty and counts as unset.
  if (const char* value = std::getenv(e.variable)) {
    std::string trimmed = trim(value);
    if (!trimmed.empty()) return trimmed;
  }
  return e.fallback;
}

}  // namespace quorvane
