// Base addresses of outside services. Each has a public default and an
// environment override so tests can point the engine at loopback fakes.
#pragma once

#include <string>

namespace quorvane {

enum class OutsideHost {
  kKalshi,           // QUORVANE_KALSHI_HOST
  kEspn,             // QUORVANE_ESPN_HOST
  kSofascoreApi,     // QUORVANE_SOFASCORE_API_HOST
  kSofascoreWeb,     // QUORVANE_SOFASCORE_WEB_HOST
  kPolymarketGamma,  // QUORVANE_GAMMA_HOST
  kPolymarketClob,   // QUORVANE_CLOB_HOST
  kPushover,         // QUORVANE_PUSHOVER_URL
};

// The override when set and non-empty (trimmed), else the default.
std::string outside_host(OutsideHost host);

}  // namespace quorvane
