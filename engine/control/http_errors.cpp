/*
 * Builds the control interface's JSON replies: every body goes through dump_json, and the error
 * forms put their text or problem list under "detail".
 */
#include "engine/control/http_errors.h"

namespace quorvane::control {

std::string dump_json(const Json& value) {
  // Compact output (indent -1), non-ASCII kept as UTF-8 rather than escaped, and invalid UTF-8
  // replaced instead of raising the library's exception.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiResponse json_response(const Json& body, int status) {
  ApiResponse response;
  response.status = status;
  response.body = dump_json(body);
  return response;
}

ApiResponse detail_response(int status, const std::string& text) {
  Json body = Json::object();
  body["detail"] = text;
  return json_response(body, status);
}

ApiResponse validation_response(const std::vector<ValidationProblem>& problems) {
  Json list = Json::array();
  for (const auto& problem : problems) {
    Json item = Json::object();
    item["type"] = problem.type;
    item["loc"] = problem.loc;
    item["msg"] = problem.msg;
    // input and ctx are written only when set; ordered_json keeps the keys in the order type, loc,
    // msg, input, ctx.
    if (problem.input) item["input"] = *problem.input;
    if (problem.ctx) item["ctx"] = *problem.ctx;
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["detail"] = std::move(list);
  return json_response(body, 422);
}

}  // namespace quorvane::control
