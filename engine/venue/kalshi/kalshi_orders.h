// The exchange's order and account formats, as pure functions: the order body
// on the YES leg, what an order reply says was filled, how an order failure is
// classed, and the reading of markets, positions, settlements and order books.
#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/venue/venue.h"

namespace quorvane {

// ---- orders ----------------------------------------------------------------------

// An intent translated to the exchange's YES leg, crossing the book by a cent.
struct KalshiOrderTerms {
  std::string book_side;   // "bid" or "ask"
  double yes_price = 0.0;  // whole cents, 0.01..0.99
};

// `side` "YES" (anything else is NO), `buy` or sell, at `price` (0..1).
KalshiOrderTerms kalshi_order_terms(std::string_view side, bool buy, double price);

// The order body, keys in the exchange's order: ticker, client_order_id, side,
// count (decimal text), price (text, two decimals), time_in_force
// "immediate_or_cancel", self_trade_prevention_type "taker_at_cross".
nlohmann::ordered_json kalshi_order_body(const std::string& ticker,
                                         const std::string& client_order_id,
                                         const KalshiOrderTerms& terms, long long count);

// What an order reply says. `nested` also reads an object under "order".
struct KalshiOrderFill {
  long long filled = 0;                 // "fill_count", cut to a whole number
  std::string order_id;                 // "order_id", empty when missing
  std::string average_price_text;       // "average_fill_price" as sent, empty when missing
  std::optional<double> average_price;  // the same in dollars, when it reads as one (0..1]
};
KalshiOrderFill read_order_fill(const nlohmann::json& reply, bool nested);

// The class of a failed order call: "fatal" (400, 401, 403, 404, 410, 422) or
// "transient" (anything else), with the message order health keeps.
struct KalshiOrderError {
  std::string kind;
  std::string message;
};
KalshiOrderError classify_order_error(const std::exception& error);

// ---- values --------------------------------------------------------------------

// A finite JSON number, or a text that reads as one.
std::optional<double> json_number(const nlohmann::json& value);
// The price of `base` ("yes_ask", ...) in a market object: "{base}_dollars"
// first, then "{base}" in cents; 0 and 1 are no price.
std::optional<double> json_price(const nlohmann::json& market, const std::string& base);

// "{ticker}|YES" -> (ticker, "YES"); without "|" the whole text with side YES.
std::pair<std::string, std::string> split_token_id(std::string_view token_id);

// ---- market reads --------------------------------------------------------------

// The market object of a "/markets/{ticker}" reply ("market", else the reply).
const nlohmann::json& market_object(const nlohmann::json& reply);
// Current price of one side: its ask, else (YES) the last price or (NO)
// 1 - the last price; nothing when none is priced.
std::optional<double> read_live_price(const nlohmann::json& reply, std::string_view side);
// "yes", "no" or "void" once settled; nothing while open or undecided.
std::optional<std::string> read_public_result(const nlohmann::json& reply);

// ---- account reads -------------------------------------------------------------

// Position rule: "position_fp" (else "position"); sign gives the side; shares
// rounded half to even; cost from the exposure fields. Nothing for a flat row.
std::optional<ExchangePosition> read_position_row(const nlohmann::json& row);
// The signed position of a row (0 when flat or unreadable).
double position_of_row(const nlohmann::json& row);
std::optional<ExchangeSettlement> read_settlement_row(const nlohmann::json& row);

// ---- orders and fills read back ---------------------------------------------------

// One row of "/portfolio/orders": its ids and how many contracts it filled
// ("fill_count_fp", else "fill_count"). Nothing without an "order_id".
struct KalshiOrderRow {
  std::string order_id;
  std::string client_order_id;
  double filled = 0.0;
};
std::optional<KalshiOrderRow> read_order_row(const nlohmann::json& row);

// One row of "/portfolio/fills": contracts ("count_fp", else "count"), the
// price per contract of `side` ("YES": "yes_price_dollars", else "yes_price"
// in cents; "NO" the same with "no_"), the side it made the account long
// ("outcome_side"; else "book_side", a bid being YES; else the action and
// side, where buying YES and selling NO are the same trade) and its time
// ("created_time", else "ts"). Nothing without a positive count.
struct KalshiFillRow {
  double contracts = 0.0;
  std::optional<double> price;
  std::string long_side;  // "YES" or "NO"; empty when the row does not say
  double ts = 0.0;        // Unix seconds, 0 when the row does not say
};
std::optional<KalshiFillRow> read_fill_row(const nlohmann::json& row, std::string_view side);

// ---- order book ----------------------------------------------------------------

// Resting bids per leg in dollars, in the order sent.
struct KalshiOrderBook {
  std::vector<std::pair<double, double>> yes;  // (price, contracts)
  std::vector<std::pair<double, double>> no;
};
// "orderbook_fp" (else "orderbook"); dollars lists when present, else cents.
// Nothing when the reply holds no book object.
std::optional<KalshiOrderBook> read_order_book(const nlohmann::json& reply);
// Contracts offered to a buyer of `side` up to `max_price`: buying YES takes
// the resting NO bids at or above 1 - max_price, and the other way round.
long long fillable_depth(const KalshiOrderBook& book, std::string_view side, double max_price);

}  // namespace quorvane
