/*
 * Parses one scripted reply from a scenario's JSON, laying the keys it finds over a base reply.
 */
#include "tests/fakes/scripted_reply.h"

#include <stdexcept>

namespace quorvane::testing {

ScriptedReply scripted_reply_from_json(const nlohmann::json& entry, const std::string& what,
                                       ScriptedReply base) {
  if (!entry.is_object()) throw std::invalid_argument(what + " must be a JSON object");
  ScriptedReply r = std::move(base);
  r.status = entry.value("status", r.status);
  // body_text is taken verbatim and wins over body, which is stored as its compact JSON dump.
  if (entry.contains("body_text")) {
    r.body = entry.at("body_text").get<std::string>();
  } else if (entry.contains("body")) {
    r.body = entry.at("body").dump();
  }
  return r;
}

}  // namespace quorvane::testing
