// The configuration snapshot: the body of GET /config and the "current"
// member of the PATCH /config reply, 63 members in a fixed order.
#pragma once

#include "engine/control/request.h"
#include "engine/model/config.h"

namespace quorvane::control {

Json config_snapshot(const Config& config, bool pushover_configured);

}  // namespace quorvane::control
