/*
 * Reads single members of a JSON record and checks their kind, and turns a whole Json value into a
 * byte key. Every reader calls required first and then checks the kind, throwing
 * std::runtime_error with the key in its message. count narrows whole, and read_paper_mode narrows
 * text. append_value walks a Json value depth-first and appends each value's kind byte and bytes,
 * with sizes in front of objects, arrays, texts and binary data. Because of these size prefixes,
 * neighbouring values cannot run into one another.
 */
#include "engine/files/record_fields.h"

#include <cmath>
#include <stdexcept>

namespace quorvane::record_fields {

const ReadJson& required(const ReadJson& record, const char* key) {
  const auto it = record.find(key);
  // The message names the key ("missing reason"), so the caller can tell which member got the
  // whole record refused.
  if (it == record.end()) throw std::runtime_error(std::string("missing ") + key);
  return *it;
}

double number(const ReadJson& record, const char* key) {
  const ReadJson& value = required(record, key);
  // is_number accepts integer, unsigned and floating JSON numbers alike, so a stored 3 reads as
  // 3.0.
  if (!value.is_number()) throw std::runtime_error(std::string(key) + " is not a number");
  const double n = value.get<double>();
  // Refuses NaN and infinities, so every number this returns is finite.
  if (!std::isfinite(n)) throw std::runtime_error(std::string(key) + " is not finite");
  return n;
}

long long whole(const ReadJson& record, const char* key) {
  const ReadJson& value = required(record, key);
  // Only values stored as JSON integers pass: 3.0 is refused even though its value is whole.
  if (!value.is_number_integer()) throw std::runtime_error(std::string(key) + " is not whole");
  return value.get<long long>();
}

int count(const ReadJson& record, const char* key) {
  const long long n = whole(record, key);
  // Bounds the value before it is narrowed to int, so the cast cannot overflow. 1,000,000,000 fits
  // in a 32-bit int, while -1 or 5,000,000,000 throws.
  if (n < 0 || n > 1'000'000'000) throw std::runtime_error(std::string(key) + " is out of range");
  return static_cast<int>(n);
}

std::string text(const ReadJson& record, const char* key) {
  const ReadJson& value = required(record, key);
  if (!value.is_string()) throw std::runtime_error(std::string(key) + " is not a text");
  return value.get<std::string>();
}

bool flag(const ReadJson& record, const char* key) {
  const ReadJson& value = required(record, key);
  if (!value.is_boolean()) throw std::runtime_error(std::string(key) + " is not true or false");
  return value.get<bool>();
}

const ReadJson& object_at(const ReadJson& record, const char* key) {
  const ReadJson& value = required(record, key);
  if (!value.is_object()) throw std::runtime_error(std::string(key) + " is not an object");
  return value;
}

bool read_paper_mode(const ReadJson& record, const char* key) {
  const std::string mode = text(record, key);
  // Any other text is refused rather than read as live, including a case variant such as "Paper".
  if (mode != "paper" && mode != "live") {
    throw std::runtime_error(std::string(key) + " is not paper or live");
  }
  return mode == "paper";
}

// Same check as whole, but with the message that the whole_number wrapper gives ("... is not a
// whole number").
long long read_whole_number(const ReadJson& record, const char* key) {
  const ReadJson& value = required(record, key);
  if (!value.is_number_integer()) {
    throw std::runtime_error(std::string(key) + " is not a whole number");
  }
  return value.get<long long>();
}

void append_value(std::string& key, const Json& json) {
  // The kind byte comes first, so the text "1" and the integer 1 give different keys. A null adds
  // only this byte.
  key += static_cast<char>(json.type());
  switch (json.type()) {
    case Json::value_t::object:
      // The member count goes in front, so a value appended after the object cannot be taken for
      // one more member of it.
      append_value(key, json.size());
      for (auto member = json.begin(); member != json.end(); ++member) {
        // Each name is appended with its length, in the object's iteration order.
        append_value(key, member.key());
        append_value(key, *member);
      }
      return;
    case Json::value_t::array:
      append_value(key, json.size());
      for (const Json& element : json) append_value(key, element);
      return;
    case Json::value_t::string:
      append_value(key, json.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      append_value(key, json.get<bool>());
      return;
    case Json::value_t::number_integer:
      append_value(key, json.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_value(key, json.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      append_value(key, json.get<double>());
      return;
    case Json::value_t::binary:
      // Binary data gets its length, then its raw bytes.
      append_value(key, json.get_binary().size());
      key.append(reinterpret_cast<const char*>(json.get_binary().data()), json.get_binary().size());
      return;
    // These kinds carry nothing beyond the kind byte already appended.
    case Json::value_t::null:
    case Json::value_t::discarded:
      return;
  }
}

}  // namespace quorvane::record_fields
