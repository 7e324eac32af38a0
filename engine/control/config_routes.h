// GET and PATCH /config, and the two league switches.
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

ApiResponse get_config_route(Veltrix& engine, const RouteInput& input);
// Body: a JSON object of fields to change (see config_patch.h).
ApiResponse patch_config_route(Veltrix& engine, const RouteInput& input);
// Path parameter: the league key.
ApiResponse disable_sport_route(Veltrix& engine, const RouteInput& input);
ApiResponse enable_sport_route(Veltrix& engine, const RouteInput& input);

// The type layer of the PATCH body, run before the handler (throws 422).
void check_patch_body_types(const Json& body);

}  // namespace quorvane::control
