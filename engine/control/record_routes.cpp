/*
 * Serves two read-only routes over the signal database path named by the current config.
 * trades_route returns the closed trades text through one function-static ClosedTradesCache. It
 * hands the cache the path, limit, the engine's closed-trades stamp and a reader lambda.
 * history_route returns the equity history since a number of hours ago as JSON. database_read
 * turns any std::exception from either read into HttpError 500.
 */
#include "engine/control/record_routes.h"

#include <cstdint>
#include <exception>

#include "engine/base/clock.h"
#include "engine/control/closed_trades_cache.h"
#include "engine/control/signal_db_reader.h"
#include "engine/veltrix.h"

namespace quorvane::control {

namespace {

// What `read` gives; its failure is the reply "DB error: ..." (500).
template <typename Read>
auto database_read(Read&& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("DB error: ") + e.what());
  }
}

}  // namespace

ApiResponse trades_route(Veltrix& engine, const RouteInput& input) {
  static ClosedTradesCache cache;
  const std::string db = engine.config().get()->signal_db_path;
  // limit was already checked as a whole number from 1 to 500, so the cast is exact.
  const int limit = static_cast<int>(input.query.at("limit"));
  // Taking the stamp before reading means it never describes a later state than the text read.
  const std::uint64_t stamp = engine.closed_trades_stamp();  // before the read
  ApiResponse response;
  response.body = cache.body(db, limit, stamp, [&] {
    return database_read([&] { return read_closed_trades_text(db, limit); });
  });
  return response;
}

ApiResponse history_route(Veltrix& engine, const RouteInput& input) {
  const std::string db = engine.config().get()->signal_db_path;
  // hours is already above 0 and at most 168; e.g. 24 puts the cutoff 86400 seconds before now.
  const double since = now_seconds() - input.query.at("hours") * 3600.0;
  return json_response(database_read([&] { return read_equity_history(db, since); }));
}

}  // namespace quorvane::control
