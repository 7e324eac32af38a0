// The parameter layer for query parameters: each route declares its
// parameters with type and bounds; a value that does not fit is refused with
// 422 before the route's handler runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/control/http_types.h"

namespace quorvane::control {

struct QueryParam {
  enum class Kind { kWhole, kReal };
  std::string name;
  Kind kind = Kind::kWhole;
  std::optional<double> default_value;  // none: required
  std::optional<double> ge, gt, le;
};

// Parameter name -> value (whole numbers too), defaults filled in.
using QueryValues = std::map<std::string, double>;

// Checks every declared parameter; throws ValidationError listing each problem.
QueryValues check_query(const ApiRequest& request, const std::vector<QueryParam>& params);

}  // namespace quorvane::control
