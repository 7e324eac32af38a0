// GET /status: the engine's flags, the ledger's figures (money to 4 places)
// and the executor's order health, 27 members in a fixed order.
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

Json status_summary(Veltrix& engine);

ApiResponse status_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
