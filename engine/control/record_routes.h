// Routes over the signal database: the closed trades and the equity history,
// each read on a connection of its own (signal_db_reader); the closed trades'
// body is kept until a close is written or the file changes
// (closed_trades_cache).
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

// Query: limit (1 to 500).
ApiResponse trades_route(Veltrix& engine, const RouteInput& input);
// Query: hours (above 0, at most 168).
ApiResponse history_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
