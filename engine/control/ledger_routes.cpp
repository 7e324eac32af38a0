/*
 * Thin adapters from the ledger routes to the core's operations: each reads its parameter from the
 * route input, calls the operation and serialises what it returns.
 */
#include "engine/control/ledger_routes.h"

#include "engine/manual_close.h"
#include "engine/paper_deposit.h"
#include "engine/positions_view.h"
#include "engine/veltrix.h"

namespace quorvane::control {

ApiResponse positions_route(Veltrix& engine, const RouteInput&) {
  return json_response(open_positions_view(engine));
}

ApiResponse events_route(Veltrix& engine, const RouteInput& input) {
  const auto limit = static_cast<std::size_t>(input.query.at("limit"));
  Json events = Json::array();
  // Each snapshot entry is moved into a JSON array, so the reply is a bare list rather than an
  // object.
  for (Json& event : engine.events().snapshot(limit)) events.push_back(std::move(event));
  return json_response(events);
}

ApiResponse close_one_route(Veltrix& engine, const RouteInput& input) {
  // The first path parameter is passed on unchanged; close_one decides whether it names a market,
  // an order or a token.
  return json_response(close_one(engine, input.path_params.at(0)).to_json());
}

ApiResponse close_all_route(Veltrix& engine, const RouteInput&) {
  return json_response(close_all(engine).to_json());
}

ApiResponse paper_deposit_route(Veltrix& engine, const RouteInput& input) {
  // The reply repeats the deposited amount together with the balance and starting balance that
  // paper_deposit returns.
  const PaperDeposit done = paper_deposit(engine, input.query.at("amount"));
  return json_response(Json{{"deposited", done.deposited},
                            {"balance", done.balance},
                            {"starting_balance", done.starting_balance}});
}

}  // namespace quorvane::control
