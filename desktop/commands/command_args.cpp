/*
 * Checks the rules in table order and returns the rejection for the first key that is missing or
 * has the wrong JSON type, so later problems go unreported. The expected type and a description of
 * the given value come from two small switches. A non-object args value fails at the first rule,
 * and with no rules any value passes.
 */
#include "desktop/commands/command_args.h"

#include <fmt/format.h>

namespace marrowind {
namespace {

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::kString:
      return value.is_string();
    case ArgType::kBoolean:
      return value.is_boolean();
    case ArgType::kNumber:
      // is_number accepts integer, unsigned and floating values alike, so a whole number passes a
      // number rule.
      return value.is_number();
  }
  return false;
}

const char* expected(ArgType type) {
  switch (type) {
    case ArgType::kString:
      return "a string";
    case ArgType::kBoolean:
      return "a boolean";
    case ArgType::kNumber:
      return "a number";
  }
  return "a value";
}

std::string describe(const nlohmann::json& value) {
  const auto text = [&] {
    // A compact dump that replaces invalid UTF-8 instead of throwing; a string keeps its JSON
    // quotes, e.g. string "abc".
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", text());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", text());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", text());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", text());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::optional<std::string> check_arguments(std::string_view command, const nlohmann::json& args,
                                           const std::vector<ArgRule>& rules) {
  for (const ArgRule& rule : rules) {
    // E.g. host missing for server_install gives: invalid args `host` for command
    // `server_install`: command server_install missing required key host.
    const auto prefix = fmt::format("invalid args `{}` for command `{}`: ", rule.key, command);
    const auto it = args.is_object() ? args.find(rule.key) : args.end();
    if (!args.is_object() || it == args.end()) {
      return prefix + fmt::format("command {} missing required key {}", command, rule.key);
    }
    if (!has_type(*it, rule.type)) {
      return prefix +
             fmt::format("invalid type: {}, expected {}", describe(*it), expected(rule.type));
    }
  }
  return std::nullopt;
}

}  // namespace marrowind
