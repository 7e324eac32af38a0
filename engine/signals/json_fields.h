// Reading fields of outside JSON of any shape without throwing: a missing key,
// a wrong type or a value out of range reads as absent.
#pragma once

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/base/text.h"
#include "engine/model/json.h"

namespace quorvane::json_fields {

// obj[key] when obj is an object holding key, else nullptr.
inline const ReadJson* member(const ReadJson* obj, const char* key) {
  if (obj == nullptr || !obj->is_object()) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}
inline const ReadJson* member(const ReadJson& obj, const char* key) { return member(&obj, key); }

// The value when it is an object / an array, else nullptr.
inline const ReadJson* as_object(const ReadJson* value) {
  return value != nullptr && value->is_object() ? value : nullptr;
}
inline const ReadJson* as_array(const ReadJson* value) {
  return value != nullptr && value->is_array() ? value : nullptr;
}

// The text when the value is a string, else "".
inline std::string text(const ReadJson* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The value when it is a JSON number (booleans are not numbers).
inline std::optional<double> number(const ReadJson* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// A number, or a text that reads wholly as one ("5", " 2.5 ").
inline std::optional<double> number_or_text(const ReadJson* value) {
  if (auto n = number(value)) return n;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string t = trim(value->get<std::string>());
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Python-style truthiness of a value: null, false, 0, "", [] and {} are false.
inline bool truthy(const ReadJson* value) {
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return !value->empty();
  return true;
}

}  // namespace quorvane::json_fields
