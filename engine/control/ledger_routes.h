// Routes over the ledger and the event feed: the open positions, the recent
// events, manual closes (one position or all) and the paper deposit. The
// changes are the core's operations (manual_close, paper_deposit); these
// routes turn their refusals into replies.
#pragma once

#include "engine/control/request.h"

namespace quorvane::control {

ApiResponse positions_route(Veltrix& engine, const RouteInput& input);
// Query: limit (1 to 200).
ApiResponse events_route(Veltrix& engine, const RouteInput& input);
// Path parameter: a market_id, order_id or token_id.
ApiResponse close_one_route(Veltrix& engine, const RouteInput& input);
ApiResponse close_all_route(Veltrix& engine, const RouteInput& input);
// Query: amount (any real number; the handler refuses non-finite ones).
ApiResponse paper_deposit_route(Veltrix& engine, const RouteInput& input);

}  // namespace quorvane::control
