// How Polymarket's market-list service ("Gamma") speaks: the request of the
// market list, the field names of a market object, and readers for the
// service's loose shapes (lists sent as JSON text, numbers sent as text). The
// scanner and the arbitrage scan read market objects only through this file,
// so a change of the service's format touches nothing else.
//
// No reader throws: a value of the wrong shape reads as missing, and a value
// that should be a number but is not says so.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvane::polymarket::gamma {

// GET {host}/markets for the `limit` open markets with the highest 24-hour
// volume: closed=false, active=true, limit, order=volume24hr, ascending=false.
std::string markets_url(const std::string& host, int limit);

// Field names of a market object.
namespace field {
inline constexpr const char* kEnableOrderBook = "enableOrderBook";
inline constexpr const char* kOutcomePrices = "outcomePrices";
inline constexpr const char* kClobTokenIds = "clobTokenIds";
inline constexpr const char* kVolume24h = "volume24hr";
inline constexpr const char* kLiquidityClob = "liquidityClob";
inline constexpr const char* kLiquidity = "liquidity";
inline constexpr const char* kConditionId = "conditionId";
inline constexpr const char* kConditionIdSnake = "condition_id";
inline constexpr const char* kQuestion = "question";
inline constexpr const char* kEndDate = "endDate";
inline constexpr const char* kGroupItemTitle = "groupItemTitle";
inline constexpr const char* kEvents = "events";
inline constexpr const char* kEventSlug = "slug";
inline constexpr const char* kEventId = "id";
}  // namespace field

// A value that should be a number: a JSON number or numeric text ("0.55").
// Absent and null are missing; NaN, infinities, booleans, other text and
// other shapes are not numbers.
struct NumberField {
  enum class State { kMissing, kNumber, kNotANumber };
  State state = State::kMissing;
  double value = 0.0;

  bool missing() const { return state == State::kMissing; }
  bool is_number() const { return state == State::kNumber; }
};
NumberField read_number(const nlohmann::json* value);
// The member `key` of `object` (nothing when `object` is not an object).
NumberField read_number(const nlohmann::json& object, const char* key);

// A list member that the service sends either as a JSON list or as JSON text
// holding one. Nothing when the text does not parse; an empty list when the
// member is missing or of another shape.
std::optional<nlohmann::json> read_list(const nlohmann::json& market, const char* key);

// A token id of "clobTokenIds": text as sent (ids run to 78 digits, so they
// are never turned into numbers), or a JSON integer written out; nothing for
// any other value.
std::optional<std::string> token_id_text(const nlohmann::json& value);

// True only when "enableOrderBook" is JSON true.
bool order_book_enabled(const nlohmann::json& market);

// The text of the first of `keys` that holds non-empty text, else "".
std::string first_text(const nlohmann::json& market, std::initializer_list<const char*> keys);

// "conditionId", else "condition_id", else "".
std::string condition_id(const nlohmann::json& market);

// The market's event group: the first event's "slug", else that event's "id"
// written as text, else "" (also when "events" is missing, empty or not a
// list of objects).
std::string event_key(const nlohmann::json& market);

}  // namespace quorvane::polymarket::gamma
