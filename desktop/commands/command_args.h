// Reading a command's arguments before its body runs: each listed key must be
// present with its JSON type, else the call is rejected with a sentence that
// names the key, the command and the reason. Keys a command does not use are
// ignored.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowind {

enum class ArgType { kString, kBoolean, kNumber };

struct ArgRule {
  const char* key;
  ArgType type;
};

// Nothing when every argument is there with its type; else the rejection.
std::optional<std::string> check_arguments(std::string_view command, const nlohmann::json& args,
                                           const std::vector<ArgRule>& rules);

}  // namespace marrowind
