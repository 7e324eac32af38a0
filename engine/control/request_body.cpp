#include "engine/control/request_body.h"

#include <string_view>

namespace quorvane::control {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] " and
// quote the text read so far ("; last read: '...'"): both are dropped, so a
// secret sent in a broken body is never echoed.
std::string plain_parse_message(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  const auto quoted = what.find("; last read");
  if (quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(what);
}

}  // namespace

Json parse_object_body(const ApiRequest& request) {
  if (request.body.empty()) {
    throw ValidationError(
        {{"missing", Json::array({"body"}), "Field required", Json(nullptr), std::nullopt}});
  }
  Json body;
  try {
    body = Json::parse(request.body);
  } catch (const Json::parse_error& e) {
    const long long at = e.byte > 0 ? static_cast<long long>(e.byte) - 1 : 0;
    throw ValidationError({{"json_invalid", Json::array({"body", at}), "JSON decode error",
                            std::nullopt, Json{{"error", plain_parse_message(e.what())}}}});
  }
  if (!body.is_object()) {
    throw ValidationError({{"model_attributes_type", Json::array({"body"}),
                            "Input should be a valid dictionary or object to extract fields from",
                            std::nullopt, std::nullopt}});
  }
  return body;
}

}  // namespace quorvane::control
