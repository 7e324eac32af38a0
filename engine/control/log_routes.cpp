/*
 * Serves the log tail as JSON: the log path is derived from the configured state file, the tail is
 * read with the requested line count, and a read failure becomes a 500 whose detail carries the
 * reason.
 */
#include "engine/control/log_routes.h"

#include "engine/control/log_tail.h"
#include "engine/files/engine_files.h"
#include "engine/veltrix.h"

namespace quorvane::control {

ApiResponse logs_route(Veltrix& engine, const RouteInput& input) {
  const auto path = engine_log_path(engine.config().get()->state_json_path);
  const auto lines = static_cast<std::size_t>(input.query.at("lines"));
  LogTail tail;
  try {
    tail = read_log_tail(path, lines);
  } catch (const LogReadError& e) {
    throw HttpError(500, std::string("Could not read log: ") + e.what());
  }
  // A file that cannot be opened is not an error: the reply is 200 with available false and no
  // lines.
  return json_response(Json{{"path", tail.path},
                            {"size", tail.size},
                            {"lines", tail.lines},
                            {"available", tail.available}});
}

}  // namespace quorvane::control
