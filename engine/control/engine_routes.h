// Steering routes: pause and resume, scan-now, shutdown, paper and live.
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

ApiResponse pause_route(Veltrix& engine, const RouteInput& input);
ApiResponse resume_route(Veltrix& engine, const RouteInput& input);
ApiResponse scan_now_route(Veltrix& engine, const RouteInput& input);
ApiResponse shutdown_route(Veltrix& engine, const RouteInput& input);
ApiResponse dry_run_on_route(Veltrix& engine, const RouteInput& input);
ApiResponse dry_run_off_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
