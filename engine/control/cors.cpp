#include "engine/control/cors.h"

namespace quorvane::control {

bool is_preflight(const ApiRequest& request) {
  return request.method == "OPTIONS" && request.header("origin") != nullptr &&
         request.header("access-control-request-method") != nullptr;
}

ApiResponse preflight_response(const ApiRequest& request) {
  ApiResponse response;
  response.status = 200;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "OK";
  response.headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"},
      {"Access-Control-Max-Age", "600"},
  };
  if (const std::string* asked = request.header("access-control-request-headers")) {
    if (!asked->empty()) response.headers.emplace_back("Access-Control-Allow-Headers", *asked);
  }
  return response;
}

void add_cors_headers(ApiResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

}  // namespace quorvane::control
