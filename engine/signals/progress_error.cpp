/*
 * Maps a caught exception to a short kind string by testing its dynamic type.
 */
#include "engine/signals/progress_error.h"

#include <new>
#include <nlohmann/json.hpp>

namespace quorvane {

// Order matters: the specific nlohmann errors come before their base json::exception, and
// std::out_of_range and std::invalid_argument before std::logic_error, since those derive from it.
std::string error_kind_of(const std::exception& e) {
  if (dynamic_cast<const FeedValueError*>(&e)) return "value_error";
  if (dynamic_cast<const FeedZeroDivision*>(&e)) return "zero_division";
  if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return "type_error";
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&e)) return "out_of_range";
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e)) return "parse_error";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "json_error";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out_of_memory";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "out_of_range";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "value_error";
  if (dynamic_cast<const std::logic_error*>(&e)) return "logic_error";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "runtime_error";
  return "error";
}

// Must be called inside a catch handler: `throw;` rethrows the exception being handled, and
// exceptions not derived from std::exception give "unknown".
std::string current_error_kind() {
  try {
    throw;
  } catch (const std::exception& e) {
    return error_kind_of(e);
  } catch (...) {
    return "unknown";
  }
}

}  // namespace quorvane
