// Reading a required JSON object body; anything else is a 422 problem.
#pragma once

#include "engine/control/http_errors.h"

namespace quorvane::control {

// The body parsed as a JSON object (member order kept). Throws
// ValidationError when the body is missing, is not JSON, or is not an
// object. The body itself is never echoed back.
Json parse_object_body(const ApiRequest& request);

}  // namespace quorvane::control
