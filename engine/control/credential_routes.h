// The /credentials routes: the masked status of the stored exchange key, and
// saving (after the exchange accepted it) or removing a key, after which a
// live-capable engine switches mode at once, paused awaiting a strategy. A
// simulation-locked engine stores the key for the live engine but never
// reads it back and stays on paper. No reply or log line carries the key.
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

ApiResponse credentials_status_route(Veltrix& engine, const RouteInput& input);
// Body: {"api_key_id": ..., "private_key_pem": ...}.
ApiResponse credentials_set_route(Veltrix& engine, const RouteInput& input);
ApiResponse credentials_clear_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
