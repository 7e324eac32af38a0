// What a route handler receives and returns. Handlers are plain blocking
// functions bound to the engine object; they throw HttpError to refuse.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/control/http_errors.h"
#include "engine/control/query_params.h"

namespace quorvane {
class Veltrix;
}

namespace quorvane::control {

struct RouteInput {
  const ApiRequest& request;
  std::vector<std::string> path_params;  // in pattern order, percent-decoded
  QueryValues query;                     // declared parameters, checked
  Json body;                             // declared JSON object body, or null
};

using RouteHandler = std::function<ApiResponse(Veltrix& engine, const RouteInput& input)>;

}  // namespace quorvane::control
