// How a command answers: a JSON value, or one sentence for the user.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace marrowind {

struct CommandResult {
  bool ok = true;
  nlohmann::ordered_json value;  // when ok
  std::string error;             // when not ok: shown to the user unchanged

  static CommandResult reply(nlohmann::ordered_json value) { return {true, std::move(value), {}}; }
  static CommandResult reject(std::string sentence) {
    return {false, nullptr, std::move(sentence)};
  }
};

// Called once per command, on the thread that ran its body.
using CommandReply = std::function<void(CommandResult)>;

}  // namespace marrowind
