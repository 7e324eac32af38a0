// POST /push/test: one test message through the push client, whatever the
// engine's push settings say.
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

ApiResponse push_test_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
