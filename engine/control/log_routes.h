// GET /logs: the tail of the engine's log file ("paper-bot.log" or "bot.log"
// beside the state file).
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

// Query: lines (1 to 5000).
ApiResponse logs_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
