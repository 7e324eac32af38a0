/*
 * Reads the market-list service's loose JSON without throwing: it builds the list request and
 * pulls numbers, lists, token ids, a flag and texts out of one market object. Numbers go through
 * read_number, which takes a JSON number or decimal text via parse_decimal. Lists may come as
 * arrays or as JSON text, which read_list parses with exceptions turned off. Text fields fall back
 * across keys through first_text, and condition_id and event_key are built on it. Nothing keeps
 * state, so the readers can be called in any order.
 */
#include "engine/venue/polymarket/gamma_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quorvane::polymarket::gamma {

namespace {

using nlohmann::json;

// Only these four characters are trimmed; any other character left at an end makes from_chars stop
// short, so the text is rejected.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decimal text as Python's float() reads it, less NaN and the infinities.
std::optional<double> parse_decimal(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // from_chars refuses a leading '+', so one is dropped: "+42" reads 42, while "++1" still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Blank text, or a lone "+", reads as nothing.
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12 34" stops at the space and fails, and "1e400" fails as
  // out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars accepts "inf" and "nan", so they are turned away here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string markets_url(const std::string& host, int limit) {
  std::string base = host;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes were stripped so the path never starts with "//"; a host ending in "//" loses
  // both.
  return base + "/markets?closed=false&active=true&limit=" + std::to_string(limit) +
         "&order=volume24hr&ascending=false";
}

NumberField read_number(const json* value) {
  using State = NumberField::State;
  // A null pointer (absent key) and JSON null are both missing, with value 0.0.
  if (value == nullptr || value->is_null()) return {State::kMissing, 0.0};
  if (value->is_number()) {
    const double number = value->get<double>();
    if (std::isfinite(number)) return {State::kNumber, number};
    return {State::kNotANumber, 0.0};
  }
  if (value->is_string()) {
    // Text such as "0.55" reads 0.55; text that fails, and booleans, arrays and objects, fall
    // through to kNotANumber.
    if (const auto number = parse_decimal(value->get_ref<const std::string&>())) {
      return {State::kNumber, *number};
    }
  }
  return {State::kNotANumber, 0.0};
}

NumberField read_number(const json& object, const char* key) {
  // A default NumberField is kMissing.
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return read_number(it == object.end() ? nullptr : &*it);
}

std::optional<json> read_list(const json& market, const char* key) {
  const auto it = market.find(key);
  // Absent, or later of a non-list shape (a number, or text holding "5"), gives an empty list;
  // only unparseable text gives nothing.
  if (it == market.end()) return json::array();
  if (it->is_array()) return *it;
  if (!it->is_string()) return json::array();
  // The third argument turns exceptions off, so bad text comes back as a discarded value.
  json parsed = json::parse(it->get_ref<const std::string&>(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  if (!parsed.is_array()) return json::array();
  return parsed;
}

std::optional<std::string> token_id_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Unsigned is tested before signed because unsigned values also pass is_number_integer, and this
  // keeps ids above the long long range intact.
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return std::nullopt;
}

bool order_book_enabled(const json& market) {
  const auto it = market.find(field::kEnableOrderBook);
  // Text "true" or the number 1 reads false.
  return it != market.end() && it->is_boolean() && it->get<bool>();
}

std::string first_text(const json& market, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = market.find(key);
    // Absent, non-text and empty values are skipped, and the next key is tried.
    if (it != market.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

std::string condition_id(const json& market) {
  // The camelCase key wins when both hold text.
  return first_text(market, {field::kConditionId, field::kConditionIdSnake});
}

std::string event_key(const json& market) {
  const auto events = market.find(field::kEvents);
  if (events == market.end() || !events->is_array() || events->empty()) return {};
  for (const json& event : *events) {
    // One non-object anywhere in the list gives "", not just a bad first event.
    if (!event.is_object()) return {};
  }
  const json& first = events->front();
  if (std::string slug = first_text(first, {field::kEventSlug}); !slug.empty()) return slug;
  const auto id = first.find(field::kEventId);
  if (id == first.end()) return {};
  // A text id is returned as it is, even when empty.
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_unsigned()) return std::to_string(id->get<unsigned long long>());
  if (id->is_number_integer()) return std::to_string(id->get<long long>());
  if (id->is_number_float()) {
    const double v = id->get<double>();
    // A whole float under 1e15 in magnitude is written as an integer: 42.0 gives "42". Others keep
    // their JSON form: 42.5 gives "42.5".
    if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15) {
      return std::to_string(static_cast<long long>(v));
    }
    return id->dump();
  }
  // Booleans, null, arrays and objects give "".
  return {};
}

}  // namespace quorvane::polymarket::gamma
