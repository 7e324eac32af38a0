/*
 * Turns the exchange's JSON replies into the engine's order, market, account and book records, and
 * turns an order intent into a request body, all as pure functions. Every lookup goes through
 * member(), which yields one shared null for a missing key or a non-object, so chained reads on
 * absent parents need no checks. Numbers go through json_number, which takes a JSON number or a
 * numeric text and rejects non-finite values. kalshi_order_terms must run before
 * kalshi_order_body, which only serializes its result. Readers return nothing when a row lacks the
 * fields that identify it.
 */
#include "engine/venue/kalshi/kalshi_orders.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/base/clock.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/model/records.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_market_rows.h"

namespace quorvane {

namespace {

using json = nlohmann::json;

// The null lives for the whole program, so callers may keep the reference member() hands back
// without it dangling.
const json& null_json() {
  static const json value;
  return value;
}

// A non-object input or a missing key gives the shared null, so member(member(x, "a"), "b") works
// when "a" is absent.
const json& member(const json& object, const char* key) {
  if (!object.is_object()) return null_json();
  const auto it = object.find(key);
  return it == object.end() ? null_json() : *it;
}

// Any non-string value, numbers included, reads as empty text.
std::string member_text(const json& object, const char* key) {
  const json& v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The first text of `keys` that is not empty.
std::string first_text(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::string text = member_text(object, key);
    if (!text.empty()) return text;
  }
  return {};
}

// Keeps every price inside the exchange's tradable band of 0.01 to 0.99.
double clamp_price(double p) { return std::clamp(p, 0.01, 0.99); }

// The side a fill made the account long: bought YES or sold NO is long YES.
std::string fill_long_side(const json& row) {
  const std::string outcome = to_lower(member_text(row, "outcome_side"));
  if (outcome == "yes" || outcome == "no") return to_upper(outcome);
  const std::string book = to_lower(member_text(row, "book_side"));
  if (book == "bid") return "YES";
  if (book == "ask") return "NO";
  const std::string action = to_lower(member_text(row, "action"));
  const std::string side = to_lower(member_text(row, "side"));
  // Buying YES and selling NO both give YES: for sell and no, (false) == (false) is true, so YES;
  // buy and no gives NO.
  if ((action != "buy" && action != "sell") || (side != "yes" && side != "no")) return {};
  return (action == "buy") == (side == "yes") ? "YES" : "NO";
}

}  // namespace

// ---- orders ----------------------------------------------------------------------

KalshiOrderTerms kalshi_order_terms(std::string_view side, bool buy, double price) {
  // Buying YES at 0.45 bids 0.46 on the YES leg. Buying NO at 0.45 asks 1 - 0.45 - 0.01 = 0.54, so
  // it sells YES at 0.54. Selling NO at 0.45 bids 0.56.
  const double p = clamp_price(price);
  const bool yes = side == "YES";
  KalshiOrderTerms terms;
  double leg = 0.0;
  if (buy) {
    terms.book_side = yes ? "bid" : "ask";
    leg = yes ? p + 0.01 : 1.0 - p - 0.01;
  } else {
    terms.book_side = yes ? "ask" : "bid";
    leg = yes ? p - 0.01 : 1.0 - p + 0.01;
  }
  // Rounds to whole cents and clamps again, since the cent step can leave the band: buying YES at
  // 0.99 gives 1.00, which becomes 0.99.
  terms.yes_price = clamp_price(round_to(leg, 2));
  return terms;
}

nlohmann::ordered_json kalshi_order_body(const std::string& ticker,
                                         const std::string& client_order_id,
                                         const KalshiOrderTerms& terms, long long count) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["ticker"] = ticker;
  body["client_order_id"] = client_order_id;
  body["side"] = terms.book_side;
  // Count and price go out as texts, the price always with two decimals.
  body["count"] = std::to_string(count);
  body["price"] = fixed(terms.yes_price, 2);
  body["time_in_force"] = "immediate_or_cancel";
  body["self_trade_prevention_type"] = "taker_at_cross";
  return body;
}

KalshiOrderFill read_order_fill(const json& reply, bool nested) {
  // Reads the inner "order" object only when `nested` is set and that member is an object;
  // otherwise reads the reply itself.
  const json& order = nested && member(reply, "order").is_object() ? member(reply, "order") : reply;
  KalshiOrderFill fill;
  // A fractional fill count is cut toward zero, so 2.7 becomes 2.
  if (const auto count = json_number(member(order, "fill_count")); count && std::isfinite(*count))
    fill.filled = static_cast<long long>(std::trunc(*count));
  fill.order_id = member_text(order, "order_id");
  const json& average = member(order, "average_fill_price");
  if (average.is_string()) {
    fill.average_price_text = average.get<std::string>();
  } else if (average.is_number()) {
    // A numeric average is rewritten as text by py_number; average_price below is set only for
    // values in (0, 1].
    fill.average_price_text = py_number(average.get<double>());
  }
  if (const auto p = json_number(average); p && *p > 0.0 && *p <= 1.0) fill.average_price = *p;
  return fill;
}

// Only the six listed client statuses are fatal. A 429 or a 5xx is transient with a label, and any
// other status, or a non-HTTP exception, is transient with its message cut to 160 code points.
KalshiOrderError classify_order_error(const std::exception& error) {
  const std::string text = error.what();
  if (const auto* http = dynamic_cast<const KalshiHttpError*>(&error)) {
    const int status = http->status();
    switch (status) {
      case 400:
      case 401:
      case 403:
      case 404:
      case 410:
      case 422:
        return {"fatal", "HTTP " + std::to_string(status) + ": " + first_code_points(text, 160)};
      case 429:
        return {"transient", "HTTP 429 rate-limited: " + first_code_points(text, 120)};
      default:
        if (status >= 500 && status <= 599)
          return {"transient", "HTTP " + std::to_string(status) +
                                   " server error: " + first_code_points(text, 120)};
        break;
    }
  }
  return {"transient", first_code_points(text, 160)};
}

// ---- values --------------------------------------------------------------------

std::optional<double> json_number(const json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();  // 1e400 reads as infinity
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  // Texts use the same lenient reader as the page reader, so "0.4500" and " 12 " both read as
  // numbers.
  if (value.is_string()) return parse_number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> json_price(const json& market, const std::string& base) {
  // The dollars field wins when it is strictly between 0 and 1. With yes_ask_dollars 0 and yes_ask
  // 45, the price is 0.45 from cents.
  return kalshi_price(json_number(member(market, (base + "_dollars").c_str())),
                      json_number(member(market, base.c_str())));
}

std::pair<std::string, std::string> split_token_id(std::string_view token_id) {
  // Splits at the last bar, and the side is upper-cased: "ABC|no" gives ("ABC", "NO").
  const auto bar = token_id.rfind('|');
  if (bar == std::string_view::npos) return {std::string(token_id), "YES"};
  return {std::string(token_id.substr(0, bar)), to_upper(token_id.substr(bar + 1))};
}

// ---- market reads --------------------------------------------------------------

const json& market_object(const json& reply) {
  // A reply with no "market" object is treated as the market itself.
  const json& market = member(reply, "market");
  return market.is_object() ? market : reply;
}

std::optional<double> read_live_price(const json& reply, std::string_view side) {
  const json& m = market_object(reply);
  if (side == "YES") {
    if (auto ask = json_price(m, "yes_ask")) return ask;
    return json_price(m, "last_price");
  }
  if (auto ask = json_price(m, "no_ask")) return ask;
  // The last price is a YES price: a NO holder's side of it is the complement.
  if (auto last = json_price(m, "last_price")) return round_to(1.0 - *last, 4);
  return std::nullopt;
}

std::optional<std::string> read_public_result(const json& reply) {
  // "result" is read before "market_result", and the text is lower-cased before it is compared.
  const std::string result =
      to_lower(first_text(market_object(reply), {"result", "market_result"}));
  if (result == "yes" || result == "no") return result;
  // Four spellings fold into "void". Empty or any other text means not yet settled.
  if (result == "void" || result == "voided" || result == "cancelled" || result == "canceled")
    return "void";
  return std::nullopt;
}

// ---- account reads -------------------------------------------------------------

double position_of_row(const json& row) {
  // "position" is used only when "position_fp" is missing, zero or unreadable and the row has that
  // key: position_fp "0" with position 5 gives 5.
  double position = json_number(member(row, "position_fp")).value_or(0.0);
  if (position == 0.0 && row.is_object() && row.contains("position"))
    position = json_number(member(row, "position")).value_or(0.0);
  return std::isfinite(position) ? position : 0.0;
}

std::optional<ExchangePosition> read_position_row(const json& row) {
  const double position = position_of_row(row);
  if (position == 0.0) return std::nullopt;
  // 2.5 rounds to 2 and 0.4 to 0, and a zero share count drops the row like a flat one.
  const double shares = std::nearbyint(std::fabs(position));  // halves to even
  if (shares == 0.0) return std::nullopt;

  double cost = 0.0;
  // Cost comes from exposure in dollars, else exposure in cents divided by 100, else total traded
  // dollars, else 0.
  if (auto v = json_number(member(row, "market_exposure_dollars"))) {
    cost = *v;
  } else if (auto cents = json_number(member(row, "market_exposure"))) {
    cost = *cents / 100.0;
  } else if (auto traded = json_number(member(row, "total_traded_dollars"))) {
    cost = *traded;
  }
  ExchangePosition p;
  p.ticker = member_text(row, "ticker");
  p.side = position > 0 ? "YES" : "NO";
  p.shares = shares;
  p.cost = cost;
  // shares is at least 1 here, so the divisor is never zero.
  p.avg_price = cost / shares;
  return p;
}

std::optional<ExchangeSettlement> read_settlement_row(const json& row) {
  ExchangeSettlement s;
  // Unlike read_public_result, only the exact text "void" is accepted here, after lower-casing.
  s.ticker = first_text(row, {"ticker", "market_ticker"});
  s.market_result = to_lower(first_text(row, {"market_result", "result"}));
  if (s.ticker.empty()) return std::nullopt;
  if (s.market_result != "yes" && s.market_result != "no" && s.market_result != "void")
    return std::nullopt;
  return s;
}

// ---- orders and fills read back ---------------------------------------------------

std::optional<KalshiOrderRow> read_order_row(const json& row) {
  KalshiOrderRow order;
  order.order_id = member_text(row, "order_id");
  if (order.order_id.empty()) return std::nullopt;
  order.client_order_id = member_text(row, "client_order_id");
  // The "_fp" count is read first, and a negative count becomes 0.
  auto filled = json_number(member(row, "fill_count_fp"));
  if (!filled) filled = json_number(member(row, "fill_count"));
  order.filled = std::max(0.0, filled.value_or(0.0));
  return order;
}

std::optional<KalshiFillRow> read_fill_row(const json& row, std::string_view side) {
  KalshiFillRow fill;
  auto contracts = json_number(member(row, "count_fp"));
  if (!contracts) contracts = json_number(member(row, "count"));
  // A missing, zero or negative count drops the row.
  if (!contracts || *contracts <= 0.0) return std::nullopt;
  fill.contracts = *contracts;
  const std::string leg = side == "YES" ? "yes_price" : "no_price";
  if (auto dollars = json_number(member(row, (leg + "_dollars").c_str()))) {
    fill.price = *dollars;
  } else if (auto cents = json_number(member(row, leg.c_str()))) {
    fill.price = *cents / 100.0;
  }
  // A price outside (0, 1] is cleared, but the row is still returned.
  if (fill.price && (*fill.price <= 0.0 || *fill.price > 1.0)) fill.price.reset();
  fill.long_side = fill_long_side(row);
  // When "created_time" does not parse, "ts" is used, and 0 when that is missing too.
  if (!parse_iso_time(member_text(row, "created_time"), fill.ts))
    fill.ts = json_number(member(row, "ts")).value_or(0.0);
  return fill;
}

// ---- order book ----------------------------------------------------------------

namespace {

// Each level is a [price, size] pair. Malformed or unreadable levels are skipped, and `scale` 100
// turns cents into dollars: [45, 10] gives (0.45, 10).
std::vector<std::pair<double, double>> read_levels(const json& levels, double scale) {
  std::vector<std::pair<double, double>> out;
  if (!levels.is_array()) return out;
  for (const json& level : levels) {
    if (!level.is_array() || level.size() < 2) continue;
    const auto price = json_number(level[0]);
    const auto size = json_number(level[1]);
    if (!price || !size) continue;
    out.emplace_back(*price / scale, *size);
  }
  return out;
}

}  // namespace

std::optional<KalshiOrderBook> read_order_book(const json& reply) {
  // "orderbook" is consulted only when "orderbook_fp" is missing or null.
  const json* book = &member(reply, "orderbook_fp");
  if (book->is_null()) book = &member(reply, "orderbook");
  if (!book->is_object()) return std::nullopt;
  KalshiOrderBook out;
  // Either dollar key selects the dollar format, so a leg without its dollar key then reads as
  // empty.
  if (book->contains("yes_dollars") || book->contains("no_dollars")) {
    out.yes = read_levels(member(*book, "yes_dollars"), 1.0);
    out.no = read_levels(member(*book, "no_dollars"), 1.0);
  } else {
    out.yes = read_levels(member(*book, "yes"), 100.0);
    out.no = read_levels(member(*book, "no"), 100.0);
  }
  return out;
}

long long fillable_depth(const KalshiOrderBook& book, std::string_view side, double max_price) {
  // A YES buyer takes resting NO bids. With max_price 0.60 the floor is 0.40: a NO bid at 0.40 for
  // 12.7 adds 12, and one at 0.39 adds nothing. The 1e-9 absorbs float error in 1 - max_price.
  const auto& opposite = side == "YES" ? book.no : book.yes;
  const double floor = 1.0 - max_price;
  long long total = 0;
  for (const auto& [price, size] : opposite)
    if (price >= floor - 1e-9 && size > 0.0) total += static_cast<long long>(std::trunc(size));
  return total;
}

}  // namespace quorvane
