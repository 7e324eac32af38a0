/*
 * Picks the control port by asking the binder to bind candidates in turn and logs which choice was
 * made: the system's choice for 0, then the requested port, then, unless strict, the ports after
 * it.
 */
#include "engine/control/port_choice.h"

#include <stdexcept>

#include "engine/base/log.h"

namespace quorvane::control {

PortChoice choose_port(const PortBinder& binder, int requested, bool strict, int tries) {
  if (requested == 0) {
    const std::optional<int> chosen = binder.bind_any();
    if (!chosen) throw std::runtime_error("no free port could be bound for the control interface");
    log_api().info("[API] auto-selected free port {}", *chosen);
    return {*chosen, true};
  }
  if (binder.bind(requested)) return {requested, true};
  if (strict) {
    log_api().warn("[API] port {} is busy — waiting for it (strict port)", requested);
    return {requested, false};
  }
  // Example: requested 8000 with 8000 and 8001 busy returns 8002 bound; requested 65530 tries only
  // 65531 to 65535. A tries of 0 or less goes straight to the error.
  for (int offset = 1; offset <= tries; ++offset) {
    const int candidate = requested + offset;
    if (candidate > 65535) break;
    if (binder.bind(candidate)) {
      log_api().warn(
          "[API] port {} is already in use (another instance or another app) — using {} instead",
          requested, candidate);
      return {candidate, true};
    }
  }
  log_api().error("[API] ports {}-{} are all in use; trying {} anyway", requested,
                  requested + tries, requested);
  return {requested, false};
}

}  // namespace quorvane::control
