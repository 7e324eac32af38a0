// What a route works with, independent of the HTTP server: the plain request
// and reply records, the error form (every refusal is a status and a JSON
// body {"detail": ...}), the parameter layer that refuses a query parameter
// or body that does not fit its type or bounds with 422 before the handler
// runs, and the handler signature.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/model/json.h"

namespace quorvane {
class Veltrix;
}  // namespace quorvane

namespace quorvane::control {

// --- records -------------------------------------------------------------------------

struct ApiRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  // Query parameters, decoded; a repeated name keeps its first value.
  std::map<std::string, std::string> query;
  // Header names lower-cased; values exactly as sent (no decoding).
  std::map<std::string, std::string> headers;
  std::string body;

  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

struct ApiResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// --- the error form ----------------------------------------------------------------------

// A refusal with a text the user interface shows unchanged.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// One problem of a parameter that does not fit its type or bounds, in the
// shape {"type", "loc", "msg", "input", "ctx"} (input and ctx when known).
struct ValidationProblem {
  std::string type;
  Json loc;  // e.g. ["query", "limit"] or ["body", "tp_pct"]
  std::string msg;
  std::optional<Json> input;
  std::optional<Json> ctx;
};

class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(std::vector<ValidationProblem> problems)
      : std::runtime_error("request validation failed"), problems_(std::move(problems)) {}
  const std::vector<ValidationProblem>& problems() const { return problems_; }

 private:
  std::vector<ValidationProblem> problems_;
};

// Serialises without ever throwing: invalid UTF-8 is replaced.
std::string dump_json(const Json& value);

ApiResponse json_response(const Json& body, int status = 200);
// {"detail": text}
ApiResponse detail_response(int status, const std::string& text);
// 422 {"detail": [problems...]}
ApiResponse validation_response(const std::vector<ValidationProblem>& problems);

// --- the parameter layer -----------------------------------------------------------------

// Fills `request.path` and `request.query` from a request target
// ("/path?query"): %XX escapes decoded (others kept as sent), '+' a blank
// in the query, a repeated name keeping its first value.
void read_target(std::string_view target, ApiRequest& request);

// Python's float() of a text: surrounding blanks allowed, "inf"/"nan" too;
// overflow reads as infinity and underflow as zero.
std::optional<double> parse_number_text(const std::string& text);

// The body parsed as a JSON object (member order kept). Throws
// ValidationError when the body is missing, is not JSON, holds a number too
// large for a double, or is not an object. The body itself is never echoed
// back.
Json parse_object_body(const ApiRequest& request);

struct QueryParam {
  enum class Kind { kWhole, kReal };
  std::string name;
  Kind kind = Kind::kWhole;
  std::optional<double> default_value;  // none: required
  std::optional<double> ge, gt, le;
  // A real number must be finite; a handler that refuses "nan" and "inf" in
  // its own words clears this.
  bool finite_only = true;
};

// Parameter name -> value (whole numbers too), defaults filled in.
using QueryValues = std::map<std::string, double>;

// Checks every declared parameter; throws ValidationError listing each problem.
QueryValues check_query(const ApiRequest& request, const std::vector<QueryParam>& params);

// --- handlers ----------------------------------------------------------------------------

// What a handler receives. Handlers are plain blocking functions bound to the
// engine object; they throw HttpError to refuse.
struct RouteInput {
  const ApiRequest& request;
  std::vector<std::string> path_params;  // in pattern order, percent-decoded
  QueryValues query;                     // declared parameters, checked
  Json body;                             // declared JSON object body, or null
};

using RouteHandler = std::function<ApiResponse(Veltrix& engine, const RouteInput& input)>;

}  // namespace quorvane::control
