// A reply a test scripts for a fake, and its JSON form in scenarios:
//   {"status": N, "body": <any JSON> | "body_text": "..."}
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvane::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
};

// Reads `entry`; what it leaves out stays as in `base`. Throws
// std::invalid_argument("<what> must be a JSON object") when it is not an object.
ScriptedReply scripted_reply_from_json(const nlohmann::json& entry, const std::string& what,
                                       ScriptedReply base = {});

}  // namespace quorvane::testing
