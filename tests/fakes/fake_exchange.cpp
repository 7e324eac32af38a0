/*
 * Runs a scripted exchange API on a loopback port for tests. Every request under kBasePath goes
 * through Impl::handle, which records it, applies any scripted delay and checks its signature. It
 * then either serves a scripted failure or routes the request to a handler that reads the shared
 * Scenario. Posted orders are filled according to the scenario's order behaviour and become order
 * and fill records, either at once or after a lag counted in reads of /portfolio/orders and in
 * seconds. Tests script the scenario through the FakeExchange setters or the /_fake/ routes, where
 * PUT replaces it and PATCH merges keys into it. One mutex guards the scenario, the order and fill
 * logs, the lag queue and the in-flight counts, and route handlers run with it held.
 */
#include "tests/fakes/fake_exchange.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/base/clock.h"
#include "engine/base/text.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/request_log.h"
#include "tests/fakes/signature_check.h"

namespace quorvane::testing {

using nlohmann::json;

namespace {

// Page sizes for list replies: a request without a usable limit gets 100 rows, and no request gets
// more than 1000.
constexpr int kDefaultLimit = 100;
constexpr int kMaxLimit = 1000;
// Largest gap allowed between a signed request's millisecond timestamp and this machine's clock:
// 300,000 ms, five minutes, either way.
constexpr long long kMaxClockSkewMs = 300'000;

// Wall-clock milliseconds since the Unix epoch, used by the signature skew check and the ts_ms of
// order replies.
long long unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Every error reply from the routes has this shape, with code and message nested under "error".
json error_body(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}, {"service", "fake-exchange"}}}};
}

// A JSON value as text for a reply body: strings are taken as the body itself.
std::string body_text(const json& value) {
  // Scripts can thus send text that is not JSON at all: a string body of oops is sent as oops,
  // while an object such as {"a":1} is dumped back to compact text.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A number from a JSON number or numeric text.
std::optional<double> number_of(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    // Surrounding space is dropped and the whole rest must parse: " 12.5 " gives 12.5, while
    // "12x", "" and "1e999" (infinite) give nothing.
    const std::string text = trim(value.get<std::string>());
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(v)) return v;
  }
  return std::nullopt;
}

// A string field of a row, or "" when the key is missing or holds a non-string, so callers compare
// without type checks.
std::string text_of(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A pattern is "*" for every path, "prefix*" for paths starting with prefix, or else one exact
// path.
bool pattern_matches(const std::string& pattern, const std::string& path) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*')
    return starts_with(path, std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

// Most specific pattern first: exact, then the longest prefix, then "*".
template <typename Map>
typename Map::iterator best_match(Map& map, const std::string& path) {
  auto best = map.end();
  int best_rank = -1;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!pattern_matches(it->first, path)) continue;
    const bool wildcard = !it->first.empty() && it->first.back() == '*';
    const int rank = wildcard ? static_cast<int>(it->first.size()) : 1'000'000;
    // Strictly greater, so on a tie the pattern met first in map order stays.
    if (rank > best_rank) {
      best = it;
      best_rank = rank;
    }
  }
  return best;
}

bool status_matches(const std::string& wanted, const json& row) {
  if (wanted.empty()) return true;
  // Both sides are compared in lower case, and a row without a status counts as open.
  const std::string status = to_lower(text_of(row, "status"));
  // The filter names groups: "open" takes empty, open and active rows, and "settled" takes
  // settled, finalized and determined rows. Any other filter must equal the row's status.
  if (wanted == "open") return status.empty() || status == "open" || status == "active";
  if (wanted == "settled")
    return status == "settled" || status == "finalized" || status == "determined";
  return status == wanted;
}

FakeOrderBehaviour::Fill fill_from_text(const std::string& text) {
  if (text == "full") return FakeOrderBehaviour::Fill::kFull;
  if (text == "partial") return FakeOrderBehaviour::Fill::kPartial;
  if (text == "none") return FakeOrderBehaviour::Fill::kNone;
  // Any other fill text fails the whole scenario update.
  throw std::invalid_argument("orders.fill must be \"full\", \"partial\" or \"none\"");
}

const char* fill_text(FakeOrderBehaviour::Fill fill) {
  switch (fill) {
    case FakeOrderBehaviour::Fill::kFull:
      return "full";
    case FakeOrderBehaviour::Fill::kPartial:
      return "partial";
    case FakeOrderBehaviour::Fill::kNone:
      return "none";
  }
  // Reached only for a value outside the enumerators.
  return "full";
}

const char* signature_text(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kUnsigned:
      return "unsigned";
    case SignatureCheck::kValid:
      return "valid";
    case SignatureCheck::kInvalid:
      return "invalid";
  }
  return "unsigned";
}

FakeFailure failure_from_json(const json& spec) {
  if (!spec.is_object()) throw std::invalid_argument("a failure must be a JSON object");
  FakeFailure f;
  // A failure given as {} answers once with status 500; the body stays FakeFailure's own default
  // unless one is given.
  f.count = spec.value("count", 1);
  f.status = spec.value("status", 500);
  if (spec.contains("body")) f.body = body_text(spec.at("body"));
  if (spec.contains("retry_after")) {
    const json& ra = spec.at("retry_after");
    // A number such as 30 is kept as the text "30", since the value is sent as a Retry-After
    // header.
    f.retry_after = ra.is_string() ? ra.get<std::string>() : ra.dump();
  }
  return f;
}

json failure_to_json(const FakeFailure& f) {
  json out = {{"count", f.count}, {"status", f.status}, {"body", f.body}};
  if (f.retry_after) out["retry_after"] = *f.retry_after;
  return out;
}

FakeOrderBehaviour orders_from_json(const json& spec) {
  if (!spec.is_object()) throw std::invalid_argument("\"orders\" must be a JSON object");
  FakeOrderBehaviour b;
  // Keys left out take a fresh FakeOrderBehaviour's values or the fallbacks below, not an earlier
  // script's values, since the whole behaviour is rebuilt.
  if (spec.contains("fill")) b.fill = fill_from_text(spec.at("fill").get<std::string>());
  if (spec.contains("fill_by_ticker")) {
    const json& by_ticker = spec.at("fill_by_ticker");
    if (!by_ticker.is_object())
      throw std::invalid_argument("orders.fill_by_ticker must be a JSON object");
    // Each ticker listed here overrides the overall fill for orders on that ticker.
    for (const auto& [ticker, fill] : by_ticker.items())
      b.fill_by_ticker[ticker] = fill_from_text(fill.get<std::string>());
  }
  b.partial_count = spec.value("partial_count", 0);
  // A JSON null counts as unset, which lets the null written by orders_to_json read back as no
  // price.
  if (spec.contains("average_fill_price") && !spec.at("average_fill_price").is_null()) {
    const json& p = spec.at("average_fill_price");
    b.average_fill_price = p.is_string() ? p.get<std::string>() : p.dump();
  }
  b.nested = spec.value("nested", false);
  b.update_positions = spec.value("update_positions", false);
  b.fail_count = spec.value("fail_count", 0);
  b.error_status = spec.value("error_status", 500);
  if (spec.contains("error_body")) b.error_body = body_text(spec.at("error_body"));
  b.fill_despite_error = spec.value("fill_despite_error", false);
  b.hold_replies = spec.value("hold_replies", false);
  b.booking_lag_reads = spec.value("booking_lag_reads", 0);
  b.booking_lag_seconds = spec.value("booking_lag_seconds", 0.0);
  return b;
}

json orders_to_json(const FakeOrderBehaviour& b) {
  json out = {{"fill", fill_text(b.fill)},
              {"partial_count", b.partial_count},
              {"nested", b.nested},
              {"update_positions", b.update_positions},
              {"fail_count", b.fail_count},
              {"error_status", b.error_status},
              {"error_body", b.error_body},
              {"fill_despite_error", b.fill_despite_error},
              {"hold_replies", b.hold_replies},
              {"booking_lag_reads", b.booking_lag_reads},
              {"booking_lag_seconds", b.booking_lag_seconds}};
  // An unset price is written as null rather than left out, so the dump always shows every field.
  out["average_fill_price"] = b.average_fill_price ? json(*b.average_fill_price) : json(nullptr);
  out["fill_by_ticker"] = json::object();
  for (const auto& [ticker, fill] : b.fill_by_ticker)
    out["fill_by_ticker"][ticker] = fill_text(fill);
  return out;
}

// Returns its argument so callers can check and assign in one expression.
const json& require_array(const json& value, const char* name) {
  if (!value.is_array()) throw std::invalid_argument(fmt::format("\"{}\" must be an array", name));
  return value;
}

const json& require_object(const json& value, const char* name) {
  if (!value.is_object())
    throw std::invalid_argument(fmt::format("\"{}\" must be an object", name));
  return value;
}

// A scripted outcome that get_market lays over a market row.
struct MarketResult {
  std::string result;
  std::string status;
};

// Everything a test can script. apply_keys fills it from JSON, scenario_to_json dumps it and the
// route handlers read it; positions and positions_sequence are also changed by reads and orders.
struct Scenario {
  json series = json::array();
  std::vector<std::pair<std::string, json>> markets;  // series ticker -> rows, in order
  // Ticker to outcome, looked up by GET /markets/<ticker>.
  std::map<std::string, MarketResult> results;
  // Ticker to a whole orderbook reply body, sent as it stands.
  std::map<std::string, json> orderbooks;
  long long balance_cents = 0;
  json positions = json::array();
  json positions_sequence = json::array();  // lists taken in turn by position reads
  json settlements = json::array();
  FakeOrderBehaviour orders;
  json milestones = json::array();
  std::map<std::string, json> live_data;
  // Patterns as for best_match, each mapped to a failure whose count falls with every request it
  // answers.
  std::map<std::string, FakeFailure> failures;
  // Patterns as for best_match, each mapped to the seconds slept before answering.
  std::map<std::string, double> delays;
  // Rows per page; 0 leaves only the request's limit and kMaxLimit.
  int page_size = 0;

  // A linear search, so set_markets can replace one series' rows in place and keep the order in
  // which series were added.
  json* markets_of(const std::string& series) {
    for (auto& [name, rows] : markets)
      if (name == series) return &rows;
    return nullptr;
  }
};

// Applies the keys present in `doc` onto `sc`; throws std::invalid_argument.
void apply_keys(const json& doc, Scenario& sc) {
  // A key absent from doc leaves its field as it is, which is what makes a PATCH a merge. A key
  // that is present replaces its whole field rather than merging inside it.
  if (doc.contains("series")) sc.series = require_array(doc.at("series"), "series");
  if (doc.contains("markets")) {
    const json& m = doc.at("markets");
    sc.markets.clear();
    // A bare array of markets is filed under the series name "", which get_markets lists with
    // every other series when no series_ticker parameter is given.
    if (m.is_array()) {
      sc.markets.emplace_back("", m);
    } else {
      for (auto& [series, rows] : require_object(m, "markets").items())
        sc.markets.emplace_back(series, require_array(rows, "markets.<series>"));
    }
  }
  if (doc.contains("market_results")) {
    sc.results.clear();
    for (auto& [ticker, r] : require_object(doc.at("market_results"), "market_results").items())
      sc.results[ticker] = {r.value("result", ""), r.value("status", "finalized")};
  }
  if (doc.contains("orderbooks")) {
    sc.orderbooks.clear();
    for (auto& [ticker, book] : require_object(doc.at("orderbooks"), "orderbooks").items())
      sc.orderbooks[ticker] = book;
  }
  if (doc.contains("balance_cents")) sc.balance_cents = doc.at("balance_cents").get<long long>();
  if (doc.contains("positions")) sc.positions = require_array(doc.at("positions"), "positions");
  if (doc.contains("positions_sequence")) {
    sc.positions_sequence = require_array(doc.at("positions_sequence"), "positions_sequence");
    // Each entry must itself be a list of position rows.
    for (const json& list : sc.positions_sequence) require_array(list, "positions_sequence[]");
  }
  if (doc.contains("settlements"))
    sc.settlements = require_array(doc.at("settlements"), "settlements");
  if (doc.contains("orders")) sc.orders = orders_from_json(doc.at("orders"));
  if (doc.contains("milestones")) sc.milestones = require_array(doc.at("milestones"), "milestones");
  if (doc.contains("live_data")) {
    sc.live_data.clear();
    for (auto& [id, reply] : require_object(doc.at("live_data"), "live_data").items())
      sc.live_data[id] = reply;
  }
  if (doc.contains("failures")) {
    sc.failures.clear();
    for (auto& [pattern, f] : require_object(doc.at("failures"), "failures").items())
      sc.failures[pattern] = failure_from_json(f);
  }
  if (doc.contains("delays")) {
    sc.delays.clear();
    for (auto& [pattern, seconds] : require_object(doc.at("delays"), "delays").items())
      sc.delays[pattern] = seconds.get<double>();
  }
  if (doc.contains("page_size")) sc.page_size = doc.at("page_size").get<int>();
}

// The counterpart of apply_keys: the dump has every key, so the whole script can be read back
// through GET /_fake/scenario.
json scenario_to_json(const Scenario& sc) {
  json markets = json::object();
  for (const auto& [series, rows] : sc.markets) markets[series] = rows;
  json results = json::object();
  for (const auto& [ticker, r] : sc.results)
    results[ticker] = {{"result", r.result}, {"status", r.status}};
  json failures = json::object();
  for (const auto& [pattern, f] : sc.failures) failures[pattern] = failure_to_json(f);
  json delays = json::object();
  for (const auto& [pattern, seconds] : sc.delays) delays[pattern] = seconds;
  json books = json::object();
  for (const auto& [ticker, book] : sc.orderbooks) books[ticker] = book;
  json live = json::object();
  for (const auto& [id, reply] : sc.live_data) live[id] = reply;
  return {{"series", sc.series},
          {"markets", markets},
          {"market_results", results},
          {"orderbooks", books},
          {"balance_cents", sc.balance_cents},
          {"positions", sc.positions},
          {"positions_sequence", sc.positions_sequence},
          {"settlements", sc.settlements},
          {"orders", orders_to_json(sc.orders)},
          {"milestones", sc.milestones},
          {"live_data", live},
          {"failures", failures},
          {"delays", delays},
          {"page_size", sc.page_size}};
}

// What a handler answers: status, body text and an optional Retry-After value.
struct Reply {
  int status = 200;
  std::string body;
  std::optional<std::string> retry_after;
};

// Routed replies carry no Retry-After; only scripted failures set one.
Reply json_reply(int status, const json& body) { return {status, body.dump(), std::nullopt}; }

// One page of `rows` from the "cursor" and "limit" parameters.
struct Page {
  json rows = json::array();
  // Empty on the last page, which is how a client knows to stop.
  std::string next_cursor;
  // Set when a cursor was given but cannot be read; the page is then empty.
  bool bad_cursor = false;
};

Page page_of(const std::vector<json>& rows, const httplib::Request& req, int page_size) {
  Page page;
  std::size_t offset = 0;
  // An empty cursor parameter means the first page, the same as no cursor at all.
  if (req.has_param("cursor") && !req.get_param_value("cursor").empty()) {
    const std::string cursor = req.get_param_value("cursor");
    char* end = nullptr;
    const unsigned long long value =
        starts_with(cursor, "fake-") ? std::strtoull(cursor.c_str() + 5, &end, 10) : 0;
    if (!end || *end != '\0' || cursor.size() <= 5) {
      page.bad_cursor = true;
      return page;
    }
    // An offset past the end is not refused; it yields an empty last page.
    offset = static_cast<std::size_t>(value);
  }
  int limit = kDefaultLimit;
  // A limit that atoi cannot read gives 0, which falls back to the default below.
  if (req.has_param("limit")) limit = std::atoi(req.get_param_value("limit").c_str());
  if (limit <= 0) limit = kDefaultLimit;
  limit = std::min(limit, kMaxLimit);
  if (page_size > 0) limit = std::min(limit, page_size);
  // Worked through with 250 rows and no limit: the first page is rows 0 to 99 with cursor
  // fake-100, then 100 to 199 with fake-200, then 200 to 249 with an empty cursor. With page_size
  // 20, each page holds 20 rows.
  const std::size_t stop = std::min(rows.size(), offset + static_cast<std::size_t>(limit));
  for (std::size_t i = offset; i < stop; ++i) page.rows.push_back(rows[i]);
  if (stop < rows.size()) page.next_cursor = "fake-" + std::to_string(stop);
  return page;
}

Reply paged_reply(const char* key, const std::vector<json>& rows, const httplib::Request& req,
                  int page_size) {
  Page page = page_of(rows, req, page_size);
  // A bad cursor answers 400 with no rows, not a first page.
  if (page.bad_cursor) return json_reply(400, error_body("invalid_parameters", "bad cursor"));
  return json_reply(200, {{key, std::move(page.rows)}, {"cursor", page.next_cursor}});
}

bool milestone_names_event(const json& row, const std::string& event) {
  // A milestone names an event either as details.main_game_event_ticker or as one entry of
  // primary_event_tickers.
  const json details = row.value("details", json::object());
  if (details.is_object() && text_of(details, "main_game_event_ticker") == event) return true;
  auto it = row.find("primary_event_tickers");
  if (it != row.end() && it->is_array())
    for (const json& t : *it)
      if (t.is_string() && t.get<std::string>() == event) return true;
  return false;
}

// Fixed decimals as the money and count fields use: decimal_text(2.0, 4) is "2.0000".
std::string decimal_text(double value, int places) { return fmt::format("{:.{}f}", value, places); }

// Rows of `rows` whose `key` is `wanted` (all of them when nothing is wanted)
// and whose time in seconds (`ts_key`) lies within the "min_ts"/"max_ts" asked for.
std::vector<json> select_rows(const std::vector<json>& rows, const httplib::Request& req,
                              const char* key, const std::string& wanted, const char* ts_key) {
  std::optional<double> min_ts;
  std::optional<double> max_ts;
  // Bounds are inclusive, and text that atof cannot read counts as 0.
  if (req.has_param("min_ts")) min_ts = std::atof(req.get_param_value("min_ts").c_str());
  if (req.has_param("max_ts")) max_ts = std::atof(req.get_param_value("max_ts").c_str());
  std::vector<json> out;
  for (const json& row : rows) {
    if (!wanted.empty() && text_of(row, key) != wanted) continue;
    // A row without the time key counts as time 0.
    const double ts = row.value(ts_key, 0.0);
    if ((min_ts && ts < *min_ts) || (max_ts && ts > *max_ts)) continue;
    out.push_back(row);
  }
  return out;
}

// Books a fill on the YES leg into the positions rows ("bid" adds YES, "ask" adds NO).
void book_fill(json& positions, const std::string& ticker, const std::string& side, double filled,
               double price) {
  // If several rows share the ticker, the last one is updated.
  json* row = nullptr;
  for (json& r : positions)
    if (r.is_object() && text_of(r, "ticker") == ticker) row = &r;
  if (!row) {
    // A ticker not yet held gets a zeroed row in the decimal-text form that the portfolio reads
    // use.
    positions.push_back({{"ticker", ticker},
                         {"position_fp", "0.00"},
                         {"market_exposure_dollars", "0.0000"},
                         {"total_traded_dollars", "0.0000"},
                         {"realized_pnl_dollars", "0.0000"},
                         {"fees_paid_dollars", "0.0000"}});
    row = &positions.back();
  }
  double position = 0.0;
  // position_fp is read first; a zero there falls back to an integer position field, for rows
  // scripted in that form.
  if (auto it = row->find("position_fp"); it != row->end()) position = number_of(*it).value_or(0.0);
  if (position == 0.0)
    if (auto it = row->find("position"); it != row->end()) position = number_of(*it).value_or(0.0);
  // Positive is long YES, negative long NO. From 0, a bid filling 5 at 0.40 gives 5 with exposure
  // 5 × 0.40 = 2.0000, and an ask filling 3 at 0.40 gives -3 with exposure 3 × 0.60 = 1.8000.
  const double next = position + (side == "bid" ? filled : -filled);
  // A net NO position is valued at the NO price, one minus the YES price.
  const double per_contract = next >= 0 ? price : 1.0 - price;
  double traded = 0.0;
  // Traded value always grows by the fill at the YES price, whichever side filled: the ask above
  // adds 3 × 0.40 = 1.2000.
  if (auto it = row->find("total_traded_dollars"); it != row->end())
    traded = number_of(*it).value_or(0.0);
  (*row)["position_fp"] = decimal_text(next, 2);
  // The integer field is kept in step only on rows that already have it.
  if (row->contains("position")) (*row)["position"] = static_cast<long long>(std::llround(next));
  (*row)["market_exposure_dollars"] = decimal_text(std::fabs(next) * per_contract, 4);
  (*row)["total_traded_dollars"] = decimal_text(traded + filled * price, 4);
}

}  // namespace

// ---- request record helpers ---------------------------------------------------

std::optional<std::string> FakeExchangeRequest::header(const std::string& name) const {
  return header_named(headers, name);
}

std::optional<std::string> FakeExchangeRequest::param(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// A body that is not JSON gives a discarded value instead of throwing, so callers must check
// is_discarded.
json FakeExchangeRequest::json_body() const { return json::parse(body, nullptr, false); }

// Turns a logged request into the JSON served by GET /_fake/requests. time is wall-clock seconds;
// steady is steady-clock seconds since that clock's own epoch, useful only for gaps between
// requests.
json FakeExchange::request_to_json(const FakeExchangeRequest& r) {
  json query = json::object();
  for (const auto& [key, value] : r.query)
    if (!query.contains(key)) query[key] = value;
  json headers = json::object();
  // A repeated header keeps its last value.
  for (const auto& [key, value] : r.headers) headers[key] = value;
  return {{"method", r.method},
          {"path", r.path},
          {"api_path", r.api_path},
          {"raw_query", r.raw_query},
          {"query", query},
          {"headers", headers},
          {"body", r.body},
          {"time", r.unix_time},
          {"steady", std::chrono::duration<double>(r.received.time_since_epoch()).count()},
          {"signature", signature_text(r.signature)},
          {"status", r.status}};
}

// ---- server ----------------------------------------------------------------

struct FakeExchange::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Set once by the destructor; it ends held order replies and scripted delays early.
  std::atomic<bool> stopping{false};

  // Guards every field below, including the scenario, both logs, the lag queue and the in-flight
  // counts.
  mutable std::mutex mutex;
  Scenario sc;
  RequestLog<FakeExchangeRequest> log;
  // Held by shared pointer so check_signature can copy it under the lock and verify outside it
  // while set_key swaps it.
  std::shared_ptr<const SignatureVerifier> verifier;
  // When non-empty, the access key header must equal it.
  std::string key_id;
  // Counts placed orders, giving ids fake-order-000001, fake-order-000002 and so on.
  long long order_seq = 0;
  std::map<std::string, int> in_flight;  // api path -> requests not yet answered
  // Orders executed and their fills, as the portfolio reads list them (with
  // "_ts", the time in seconds, dropped from replies).
  std::vector<json> order_log;
  std::vector<json> fill_log;
  // An executed order the exchange has not booked yet (a booking lag): it is
  // listed, and its fill booked into the positions, once its reads of
  // /portfolio/orders and its time have passed.
  struct Unbooked {
    json order;  // its records, as they will be listed
    json fill;   // null when nothing filled
    std::string ticker;
    std::string side;  // "bid" or "ask"
    double filled = 0.0;
    double price = 0.0;
    bool update_positions = false;
    // Reads of /portfolio/orders still to pass before it can be booked.
    int reads_left = 0;
    // Earliest steady-clock time it can be booked, from booking_lag_seconds.
    std::chrono::steady_clock::time_point due;
  };
  // Lagging orders, oldest first; book_due scans all of them on each portfolio read.
  std::vector<Unbooked> unbooked;
  std::condition_variable replies_released;  // hold_replies switched off, or stopping

  // The verifier is built before the lock is taken. An empty PEM clears it, after which every
  // request that carries or needs a signature is refused.
  void set_key(const std::string& pem, const std::string& id) {
    std::shared_ptr<const SignatureVerifier> next;
    if (!pem.empty()) next = std::make_shared<SignatureVerifier>(pem);
    std::lock_guard guard(mutex);
    verifier = std::move(next);
    key_id = id;
  }

  void apply(const std::string& text, bool replace) {
    // Parsed without exceptions, so malformed text and non-objects both end as invalid_argument.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    try {
      // The key first, so a bad PEM changes nothing.
      std::optional<std::shared_ptr<const SignatureVerifier>> next_verifier;
      if (doc.contains("public_key_pem")) {
        const std::string pem = doc.at("public_key_pem").get<std::string>();
        // An empty PEM in the script clears the verifier; leaving the key out keeps the current
        // one.
        next_verifier = pem.empty() ? nullptr : std::make_shared<SignatureVerifier>(pem);
      }
      {
        std::lock_guard guard(mutex);
        // Changes go to a copy that is swapped in only after every key has been read, so a
        // document that fails half way leaves the scenario untouched. A replace starts from an
        // empty scenario, a patch from the current one.
        Scenario next = replace ? Scenario{} : sc;
        apply_keys(doc, next);
        sc = std::move(next);
        if (next_verifier) verifier = *next_verifier;
        if (doc.contains("key_id")) key_id = doc.at("key_id").get<std::string>();
      }
      // Wakes held order replies, which re-check hold_replies against the new script.
      replies_released.notify_all();
    } catch (const json::exception& e) {
      // Type errors from the JSON library, such as balance_cents given as text, surface as
      // invalid_argument like the checks in apply_keys.
      throw std::invalid_argument(e.what());
    }
  }

  // Polls every 5 ms, so a stopping server is not held up by a long scripted delay.
  void sleep_interruptibly(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  SignatureCheck check_signature(const httplib::Request& req, const std::string& raw_path,
                                 bool required) {
    // Missing headers read as empty.
    const std::string key = req.get_header_value("KALSHI-ACCESS-KEY");
    const std::string signature = req.get_header_value("KALSHI-ACCESS-SIGNATURE");
    const std::string timestamp = req.get_header_value("KALSHI-ACCESS-TIMESTAMP");
    const bool any = req.has_header("KALSHI-ACCESS-KEY") ||
                     req.has_header("KALSHI-ACCESS-SIGNATURE") ||
                     req.has_header("KALSHI-ACCESS-TIMESTAMP");
    // With none of the three access headers, a path that needs no signature passes as unsigned.
    // Where a signature is required, or any of the headers is present, all of them must check out.
    if (!any && !required) return SignatureCheck::kUnsigned;
    if (key.empty() || signature.empty() || timestamp.empty()) return SignatureCheck::kInvalid;
    // The timestamp must be plain digits, in milliseconds, within kMaxClockSkewMs of now either
    // way.
    if (!std::all_of(timestamp.begin(), timestamp.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return SignatureCheck::kInvalid;
    if (std::llabs(std::atoll(timestamp.c_str()) - unix_ms()) > kMaxClockSkewMs)
      return SignatureCheck::kInvalid;
    std::shared_ptr<const SignatureVerifier> v;
    {
      std::lock_guard guard(mutex);
      // Returning here releases the lock through the guard.
      if (!key_id.empty() && key != key_id) return SignatureCheck::kInvalid;
      v = verifier;
    }
    if (!v) return SignatureCheck::kInvalid;
    // The signed text is the timestamp, the method and the path without its query, with nothing
    // between them: timestamp 1000, GET and /x give 1000GET/x.
    return v->verify(timestamp + req.method + raw_path, signature) ? SignatureCheck::kValid
                                                                   : SignatureCheck::kInvalid;
  }

  // Route handlers; called with the mutex held.
  Reply route(const std::string& method, const std::string& api, const httplib::Request& req) {
    // Lagging orders are checked before any portfolio read answers, so the read sees everything
    // booked by then. Only reads of /portfolio/orders itself count down reads_left.
    if (method == "GET" && starts_with(api, "/portfolio/")) book_due(api == "/portfolio/orders");
    if (method == "GET") {
      if (api == "/series") return get_series(req);
      if (api == "/markets") return get_markets(req);
      // Balance and portfolio value both report the scripted cents.
      if (api == "/portfolio/balance")
        return json_reply(200, {{"balance", sc.balance_cents},
                                {"portfolio_value", sc.balance_cents},
                                {"updated_ts", static_cast<long long>(now_seconds())}});
      if (api == "/portfolio/positions") return get_positions(req);
      if (api == "/portfolio/orders")
        return listed("orders",
                      select_rows(order_log, req, "ticker", req.get_param_value("ticker"), "_ts"),
                      req);
      // 18 is the length of "/portfolio/orders/"; the rest is the order id.
      if (starts_with(api, "/portfolio/orders/")) return get_order(api.substr(18));
      if (api == "/portfolio/fills") {
        // Filtered by order_id when one is given (all fills when not), then by ticker when that
        // parameter is present.
        std::vector<json> rows =
            select_rows(fill_log, req, "order_id", req.get_param_value("order_id"), "_ts");
        if (req.has_param("ticker"))
          rows = select_rows(rows, req, "ticker", req.get_param_value("ticker"), "_ts");
        return listed("fills", rows, req);
      }
      if (api == "/portfolio/settlements") return get_settlements(req);
      if (api == "/milestones") return get_milestones(req);
      if (starts_with(api, "/live_data/milestone/")) {
        // The live_data entry is sent as scripted, with strings sent as raw text.
        auto it = sc.live_data.find(api.substr(std::string("/live_data/milestone/").size()));
        if (it == sc.live_data.end())
          return json_reply(404, error_body("not_found", "milestone not found"));
        return {200, body_text(it->second), std::nullopt};
      }
      if (starts_with(api, "/markets/")) {
        // 9 is the length of "/markets/". A ticker alone reads the market, ticker/orderbook reads
        // its book, and anything deeper falls through to 404.
        const std::string rest = api.substr(9);
        const auto slash = rest.find('/');
        if (slash == std::string::npos) return get_market(rest);
        if (rest.substr(slash) == "/orderbook") return get_orderbook(rest.substr(0, slash));
      }
    } else if (method == "POST" && api == "/portfolio/events/orders") {
      return post_order(req);
    }
    return json_reply(404, error_body("not_found", "no such path: " + method + " " + api));
  }

  // A page of rows without their "_ts".
  Reply listed(const char* key, std::vector<json> rows, const httplib::Request& req) {
    // Rows arrive by value, so dropping the internal time leaves the logs as they were.
    for (json& row : rows) row.erase("_ts");
    return paged_reply(key, rows, req, sc.page_size);
  }

  Reply get_order(const std::string& order_id) {
    // Iterates by value for the same reason; orders still lagging are not found until booked.
    for (json row : order_log) {
      if (text_of(row, "order_id") != order_id) continue;
      row.erase("_ts");
      return json_reply(200, {{"order", row}});
    }
    return json_reply(404, error_body("not_found", "order not found"));
  }

  // The order and fill records of an order executed at `at` on the YES leg:
  // "bid" buys YES contracts (long YES), "ask" sells them (long NO). The fill
  // is null when nothing filled.
  Unbooked executed(const std::string& id, const json& body, const std::string& ticker,
                    const std::string& side, double count, double price, double filled, double at) {
    const std::string when = utc_iso_text(at);
    const std::string action = side == "bid" ? "buy" : "sell";
    const std::string outcome = side == "bid" ? "yes" : "no";
    // All records are on the YES leg: side is always yes, action is buy for bid and sell for ask,
    // and the NO price is one minus the price. For price 0.40 with 5 filled, taker cost is 2.0000
    // and no_price_dollars is 0.6000.
    Unbooked u;
    u.ticker = ticker;
    u.side = side;
    u.filled = filled;
    u.price = price;
    // Status reads executed only when fully filled; a partial or empty fill reads canceled, with
    // the rest as remaining.
    u.order = {{"order_id", id},
               {"user_id", "fake-user"},
               {"client_order_id", body.at("client_order_id")},
               {"ticker", ticker},
               {"side", "yes"},
               {"action", action},
               {"outcome_side", outcome},
               {"book_side", side},
               {"type", "limit"},
               {"status", filled >= count ? "executed" : "canceled"},
               {"yes_price_dollars", decimal_text(price, 4)},
               {"no_price_dollars", decimal_text(1.0 - price, 4)},
               {"fill_count_fp", decimal_text(filled, 2)},
               {"remaining_count_fp", decimal_text(count - filled, 2)},
               {"initial_count_fp", decimal_text(count, 2)},
               {"taker_fill_cost_dollars", decimal_text(filled * price, 4)},
               {"maker_fill_cost_dollars", "0.0000"},
               {"taker_fees_dollars", "0.0000"},
               {"maker_fees_dollars", "0.0000"},
               {"created_time", when},
               {"last_update_time", when},
               {"self_trade_prevention_type", "taker_at_cross"},
               {"_ts", at}};
    // No fill record is made when nothing filled.
    if (filled <= 0) return u;
    u.fill = {{"order_id", id},
              {"client_order_id", body.at("client_order_id")},
              {"ticker", ticker},
              {"market_ticker", ticker},
              {"side", "yes"},
              {"action", action},
              {"outcome_side", outcome},
              {"book_side", side},
              {"count_fp", decimal_text(filled, 2)},
              {"yes_price_dollars", decimal_text(price, 4)},
              {"no_price_dollars", decimal_text(1.0 - price, 4)},
              {"is_taker", true},
              {"created_time", when},
              {"ts", static_cast<long long>(at)},
              {"_ts", at}};
    return u;
  }

  // Lists an executed order and its fill, and books the fill into the positions.
  void book(Unbooked u) {
    // Positions change only when the order behaviour asked for it at placement.
    if (u.update_positions && u.filled > 0)
      book_fill(sc.positions, u.ticker, u.side, u.filled, u.price);
    order_log.push_back(std::move(u.order));
    if (u.fill.is_null()) return;
    // Fill ids follow the order of booking, not of placement, so with lags they need not line up
    // with order ids; the first booked fill is fake-fill-000001.
    const std::string fill_id = fmt::format("fake-fill-{:06d}", fill_log.size() + 1);
    u.fill["fill_id"] = fill_id;
    u.fill["trade_id"] = fill_id;
    fill_log.push_back(std::move(u.fill));
  }

  // Books the executed orders whose lag is over; a read of /portfolio/orders
  // first counts against the reads each one waits for.
  void book_due(bool orders_read) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = unbooked.begin(); it != unbooked.end();) {
      // Worked through with booking_lag_reads 2: the first and second orders reads count it down
      // to 0 without booking, and the third books it before listing, provided its due time has
      // also passed.
      if (orders_read && it->reads_left > 0) {
        --it->reads_left;
        ++it;
      } else if (it->reads_left > 0 || now < it->due) {
        ++it;
      } else {
        book(std::move(*it));
        it = unbooked.erase(it);
      }
    }
  }

  Reply get_series(const httplib::Request& req) {
    // The category filter ignores case, and an empty one lists every series.
    const std::string category = to_lower(req.get_param_value("category"));
    std::vector<json> rows;
    for (const json& row : sc.series)
      if (category.empty() || to_lower(text_of(row, "category")) == category) rows.push_back(row);
    return paged_reply("series", rows, req, sc.page_size);
  }

  Reply get_markets(const httplib::Request& req) {
    const std::string status = to_lower(req.get_param_value("status"));
    // A series_ticker that is present but empty still filters, to the rows filed under "".
    const bool by_series = req.has_param("series_ticker");
    const std::string series = req.get_param_value("series_ticker");
    const std::string event = req.get_param_value("event_ticker");
    const std::string mve = req.get_param_value("mve_filter");
    std::vector<std::string> tickers;
    // tickers is a comma list; spaces around each entry are dropped and empty entries ignored.
    if (req.has_param("tickers"))
      for (const std::string& t : split(req.get_param_value("tickers"), ','))
        if (!trim(t).empty()) tickers.push_back(trim(t));
    std::vector<json> rows;
    for (const auto& [name, list] : sc.markets) {
      if (by_series && name != series) continue;
      for (const json& row : list) {
        if (!status_matches(status, row)) continue;
        if (!event.empty() && text_of(row, "event_ticker") != event) continue;
        if (!tickers.empty() &&
            std::find(tickers.begin(), tickers.end(), text_of(row, "ticker")) == tickers.end())
          continue;
        const bool is_mve = !text_of(row, "mve_collection_ticker").empty();
        // mve_filter "exclude" drops rows with an mve_collection_ticker and "only" keeps just
        // those; any other value filters nothing.
        if ((mve == "exclude" && is_mve) || (mve == "only" && !is_mve)) continue;
        rows.push_back(row);
      }
    }
    return paged_reply("markets", rows, req, sc.page_size);
  }

  Reply get_market(const std::string& ticker) {
    json market;
    // Series are searched in the order they were added, and the first row with the ticker wins.
    for (const auto& [name, list] : sc.markets) {
      for (const json& row : list)
        if (text_of(row, "ticker") == ticker) {
          market = row;
          break;
        }
      if (!market.is_null()) break;
    }
    auto result = sc.results.find(ticker);
    // A ticker with a scripted result but no market row still answers, as an open market with the
    // result laid over it.
    if (market.is_null()) {
      if (result == sc.results.end())
        return json_reply(404, error_body("not_found", "market not found"));
      market = {{"ticker", ticker}, {"status", "open"}, {"result", ""}};
    }
    if (result != sc.results.end()) {
      market["result"] = result->second.result;
      // An empty scripted status keeps the row's own status.
      if (!result->second.status.empty()) market["status"] = result->second.status;
    }
    return json_reply(200, {{"market", market}});
  }

  Reply get_orderbook(const std::string& ticker) {
    auto it = sc.orderbooks.find(ticker);
    if (it != sc.orderbooks.end()) return {200, body_text(it->second), std::nullopt};
    // An unscripted ticker gets an empty book rather than 404.
    return json_reply(
        200, {{"orderbook_fp", {{"yes_dollars", json::array()}, {"no_dollars", json::array()}}}});
  }

  Reply get_positions(const httplib::Request& req) {
    // A read from the first page takes the next scripted list; the last one stays.
    const bool first_page = !req.has_param("cursor") || req.get_param_value("cursor").empty();
    if (first_page && !sc.positions_sequence.empty()) {
      sc.positions = sc.positions_sequence.front();
      // With the sequence [A, B], the first read lists A and leaves [B], and every later
      // first-page read lists B. Later pages page through whatever list the first page took.
      if (sc.positions_sequence.size() > 1) sc.positions_sequence.erase(0);
    }
    const std::vector<json> rows(sc.positions.begin(), sc.positions.end());
    Page page = page_of(rows, req, sc.page_size);
    if (page.bad_cursor) return json_reply(400, error_body("invalid_parameters", "bad cursor"));
    return json_reply(200, {{"market_positions", std::move(page.rows)},
                            {"event_positions", json::array()},
                            {"cursor", page.next_cursor}});
  }

  Reply get_settlements(const httplib::Request& req) {
    std::optional<double> min_ts;
    if (req.has_param("min_ts")) min_ts = std::atof(req.get_param_value("min_ts").c_str());
    std::vector<json> rows;
    for (const json& row : sc.settlements) {
      double settled = 0.0;
      // A row is dropped only when its settled_time parses and lies before min_ts; rows without a
      // readable time are always listed.
      if (min_ts && row.is_object() && parse_iso_time(text_of(row, "settled_time"), settled) &&
          settled < *min_ts)
        continue;
      rows.push_back(row);
    }
    return paged_reply("settlements", rows, req, sc.page_size);
  }

  Reply get_milestones(const httplib::Request& req) {
    const std::string event = req.get_param_value("related_event_ticker");
    const std::string category = to_lower(req.get_param_value("category"));
    double min_start = 0.0;
    // The start filter applies only when minimum_start_date parses, and rows without a readable
    // start_date pass it.
    const bool by_start = parse_iso_time(req.get_param_value("minimum_start_date"), min_start);
    std::vector<json> rows;
    for (const json& row : sc.milestones) {
      if (!event.empty() && !milestone_names_event(row, event)) continue;
      // Rows without a category pass any category filter.
      if (!category.empty() && row.contains("category") &&
          to_lower(text_of(row, "category")) != category)
        continue;
      double start = 0.0;
      if (by_start && parse_iso_time(text_of(row, "start_date"), start) && start < min_start)
        continue;
      rows.push_back(row);
    }
    return paged_reply("milestones", rows, req, sc.page_size);
  }

  Reply post_order(const httplib::Request& req) {
    const json body = json::parse(req.body, nullptr, false);
    auto invalid = [](const std::string& message) {
      return json_reply(400, error_body("invalid_parameters", message));
    };
    // The checks run in this order, and the first one that fails answers 400; none of them touches
    // the scenario.
    if (body.is_discarded() || !body.is_object()) return invalid("the body must be a JSON object");
    const std::string ticker = text_of(body, "ticker");
    const std::string side = text_of(body, "side");
    if (ticker.empty()) return invalid("ticker is required");
    if (!body.contains("client_order_id") || !body.at("client_order_id").is_string())
      return invalid("client_order_id is required");
    if (side != "bid" && side != "ask") return invalid("side must be \"bid\" or \"ask\"");
    const auto count = body.contains("count") ? number_of(body.at("count")) : std::nullopt;
    if (!count || *count <= 0) return invalid("count must be a positive number");
    const auto price = body.contains("price") ? number_of(body.at("price")) : std::nullopt;
    // Prices from 0.01 to 0.99 inclusive pass, with 1e-9 of slack at each end.
    if (!price || *price < 0.01 - 1e-9 || *price > 0.99 + 1e-9)
      return invalid("price must be between 0.01 and 0.99");
    if (!body.contains("time_in_force") || !body.at("time_in_force").is_string())
      return invalid("time_in_force is required");

    FakeOrderBehaviour& b = sc.orders;
    // A per-ticker fill takes precedence over the overall one.
    const auto own_fill = b.fill_by_ticker.find(ticker);
    const FakeOrderBehaviour::Fill fill =
        own_fill == b.fill_by_ticker.end() ? b.fill : own_fill->second;
    double filled = *count;
    // A partial fill is min(count, partial_count), with a negative partial_count read as 0: count
    // 10 with partial_count 3 fills 3, leaving 7 remaining and status canceled.
    if (fill == FakeOrderBehaviour::Fill::kPartial)
      filled = std::min(*count, static_cast<double>(std::max(b.partial_count, 0)));
    if (fill == FakeOrderBehaviour::Fill::kNone) filled = 0.0;

    // While fail_count lasts, each order gets the scripted error and no order id, record or
    // listing is made. fill_despite_error together with update_positions still moves the
    // positions.
    if (b.fail_count > 0) {
      --b.fail_count;
      if (b.fill_despite_error && b.update_positions && filled > 0)
        book_fill(sc.positions, ticker, side, filled, *price);
      return {b.error_status, b.error_body, std::nullopt};
    }

    // Ids are taken only by orders that get past the scripted errors.
    const std::string order_id = fmt::format("fake-order-{:06d}", ++order_seq);
    Unbooked done = executed(order_id, body, ticker, side, *count, *price, filled, now_seconds());
    done.update_positions = b.update_positions;
    done.reads_left = b.booking_lag_reads;
    done.due = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(b.booking_lag_seconds));
    // With any lag the records wait in unbooked; otherwise they are listed and booked at once.
    if (done.reads_left > 0 || b.booking_lag_seconds > 0)
      unbooked.push_back(std::move(done));
    else
      book(std::move(done));
    // The placement reply uses the request's own side and plain fill_count, not the YES-leg form
    // of the listed records.
    json order = {{"order_id", order_id},
                  {"client_order_id", body.at("client_order_id")},
                  {"ticker", ticker},
                  {"side", side},
                  {"fill_count", decimal_text(filled, 2)},
                  {"remaining_count", decimal_text(*count - filled, 2)},
                  {"status", filled >= *count ? "executed" : "canceled"},
                  {"ts_ms", unix_ms()}};
    if (b.average_fill_price) order["average_fill_price"] = *b.average_fill_price;
    // Success answers 201; nested wraps the order under "order".
    return json_reply(201, b.nested ? json{{"order", order}} : order);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeExchangeRequest record;
    // Both clocks are read at receipt, before any delay.
    record.received = std::chrono::steady_clock::now();
    record.unix_time = now_seconds();
    record.method = req.method;
    record.path = req.path;
    // Handlers are registered only on kBasePath routes, so the prefix is always there to strip.
    record.api_path = req.path.substr(std::string(kBasePath).size());
    const auto q = req.target.find('?');
    // The signature covers the path as sent, taken from the raw target rather than the decoded
    // path.
    const std::string raw_path = req.target.substr(0, q);
    record.raw_query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [key, value] : req.params) record.query.emplace(key, value);
    for (const auto& [key, value] : req.headers) record.headers.emplace(key, value);
    record.body = req.body;

    double delay = 0.0;
    {
      std::lock_guard guard(mutex);
      auto it = best_match(sc.delays, record.api_path);
      if (it != sc.delays.end()) delay = it->second;
      // Counted before the delay, so in_flight also sees requests that are sleeping or held.
      ++in_flight[record.api_path];
    }
    // Answered (or given up) from here on, whatever the reply is.
    struct Answered {
      Impl& fake;
      std::string path;  // a copy: the record is moved into the log
      // Runs on every way out of handle, exceptions included, so the count cannot stay raised.
      ~Answered() {
        std::lock_guard guard(fake.mutex);
        --fake.in_flight[path];
      }
    } answered{*this, record.api_path};
    // Sleeps without the lock, so other requests and setters go on meanwhile.
    if (delay > 0) sleep_interruptibly(delay);

    // Paths under /portfolio need a valid signature; others are checked only when they carry
    // access headers.
    record.signature = check_signature(req, raw_path, starts_with(record.api_path, "/portfolio"));
    Reply reply;
    // A refused signature answers 401 before scripted failures are looked at, so none of them is
    // consumed.
    if (record.signature == SignatureCheck::kInvalid) {
      reply = json_reply(
          401, error_body("authentication_error", "missing or invalid KALSHI-ACCESS signature"));
    } else {
      std::unique_lock lock(mutex);
      auto failure = best_match(sc.failures, record.api_path);
      // A scripted failure answers instead of routing, so a failed order POST creates nothing. The
      // entry is removed when its count reaches 0.
      if (failure != sc.failures.end() && failure->second.count > 0) {
        reply = {failure->second.status, failure->second.body, failure->second.retry_after};
        if (--failure->second.count == 0) sc.failures.erase(failure);
      } else {
        reply = route(req.method, record.api_path, req);
        if (req.method == "POST" && record.api_path == "/portfolio/events/orders") {
          // The held order is already placed; only its reply waits, with the mutex released, until
          // hold_replies is off or the fake stops.
          replies_released.wait(lock, [&] { return !sc.orders.hold_replies || stopping; });
        }
      }
    }

    res.status = reply.status;
    if (reply.retry_after) res.set_header("Retry-After", *reply.retry_after);
    // The exchange's own content type; it also keeps the server from spending
    // its time compressing large pages for clients that accept compression.
    res.set_content(reply.body, "application/json; charset=utf-8");
    record.status = reply.status;
    // Logged only after answering, so a held or delayed request is not yet in requests() and does
    // not yet count for wait_for_requests.
    log.add(std::move(record));
  }
};

FakeExchange::FakeExchange(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);
  s.server.set_keep_alive_max_count(1000);
  s.server.set_keep_alive_timeout(2);
  // 32 worker threads, so held and delayed requests block others only once all 32 are busy.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };

  // One pattern covers every method under kBasePath, and all of them go to handle, which answers
  // 404 for anything route does not know.
  const std::string api = std::string(kBasePath) + "(/.*)";
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server.Get(api, handler);
  s.server.Post(api, handler);
  s.server.Put(api, handler);
  s.server.Patch(api, handler);
  s.server.Delete(api, handler);

  // PUT replaces the scenario, while PATCH merges only the keys it names.
  s.server.Put("/_fake/scenario",
               scenario_route([&s](const std::string& body) { s.apply(body, true); }));
  s.server.Patch("/_fake/scenario",
                 scenario_route([&s](const std::string& body) { s.apply(body, false); }));
  s.server.Get("/_fake/scenario", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(scenario_json(), "application/json");
  });
  s.server.Get("/_fake/requests", requests_route(s.log, request_to_json));
  s.server.Get("/_fake/orders", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"orders", order_records()}}.dump(), "application/json");
  });
  s.server.Post("/_fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    reply_ok(res);
  });

  // Binds last, once every route is registered; port() reports what this returns.
  s.port = serve_on_loopback(s.server, s.thread, port, "fake exchange");
}

FakeExchange::~FakeExchange() {
  {
    // stopping is set under the mutex so that a held reply cannot check it and then miss the
    // notify that follows.
    std::lock_guard guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->replies_released.notify_all();
  stop_serving(impl_->server, impl_->thread);
}

int FakeExchange::port() const { return impl_->port; }

std::string FakeExchange::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + kBasePath;
}

void FakeExchange::set_public_key(const std::string& public_key_pem, const std::string& key_id) {
  impl_->set_key(public_key_pem, key_id);
}

void FakeExchange::set_scenario(const std::string& scenario_json) {
  impl_->apply(scenario_json, true);
}
void FakeExchange::patch_scenario(const std::string& scenario_json) {
  impl_->apply(scenario_json, false);
}

std::string FakeExchange::scenario_json() const {
  std::lock_guard guard(impl_->mutex);
  return scenario_to_json(impl_->sc).dump();
}

void FakeExchange::reset() {
  {
    std::lock_guard guard(impl_->mutex);
    // Clears the script, both order logs, lagging orders and the request log. The order counter,
    // in-flight counts and key settings stay as they were.
    impl_->sc = Scenario{};
    impl_->order_log.clear();
    impl_->fill_log.clear();
    impl_->unbooked.clear();
    impl_->log.clear();
  }
  // Held replies wake, since hold_replies is now off.
  impl_->replies_released.notify_all();
}

void FakeExchange::set_series(json rows) {
  // Checked before the lock, so a non-array throws and changes nothing.
  require_array(rows, "series");
  std::lock_guard guard(impl_->mutex);
  impl_->sc.series = std::move(rows);
}

void FakeExchange::set_markets(const std::string& series_ticker, json rows) {
  require_array(rows, "markets");
  std::lock_guard guard(impl_->mutex);
  // Replaces that series' rows in place, or adds the series at the end.
  if (json* existing = impl_->sc.markets_of(series_ticker))
    *existing = std::move(rows);
  else
    impl_->sc.markets.emplace_back(series_ticker, std::move(rows));
}

void FakeExchange::clear_markets() {
  std::lock_guard guard(impl_->mutex);
  impl_->sc.markets.clear();
}

void FakeExchange::set_market_result(const std::string& ticker, const std::string& result,
                                     const std::string& status) {
  std::lock_guard guard(impl_->mutex);
  impl_->sc.results[ticker] = {result, status};
}

void FakeExchange::set_orderbook(const std::string& ticker, json reply) {
  std::lock_guard guard(impl_->mutex);
  impl_->sc.orderbooks[ticker] = std::move(reply);
}

void FakeExchange::set_balance_cents(long long cents) {
  std::lock_guard guard(impl_->mutex);
  impl_->sc.balance_cents = cents;
}

void FakeExchange::set_positions(json market_positions) {
  require_array(market_positions, "positions");
  std::lock_guard guard(impl_->mutex);
  impl_->sc.positions = std::move(market_positions);
}

void FakeExchange::set_positions_sequence(json lists) {
  require_array(lists, "positions_sequence");
  for (const json& list : lists) require_array(list, "positions_sequence[]");
  std::lock_guard guard(impl_->mutex);
  impl_->sc.positions_sequence = std::move(lists);
}

void FakeExchange::set_settlements(json rows) {
  require_array(rows, "settlements");
  std::lock_guard guard(impl_->mutex);
  impl_->sc.settlements = std::move(rows);
}

void FakeExchange::set_order_behaviour(const FakeOrderBehaviour& behaviour) {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->sc.orders = behaviour;
  }
  // Wakes held replies in case hold_replies is now off.
  impl_->replies_released.notify_all();
}

void FakeExchange::set_milestones(json rows) {
  require_array(rows, "milestones");
  std::lock_guard guard(impl_->mutex);
  impl_->sc.milestones = std::move(rows);
}

void FakeExchange::set_live_data(const std::string& milestone_id, json reply) {
  std::lock_guard guard(impl_->mutex);
  impl_->sc.live_data[milestone_id] = std::move(reply);
}

void FakeExchange::fail_next(const std::string& api_path_pattern, const FakeFailure& failure) {
  std::lock_guard guard(impl_->mutex);
  // A count of 0 or less removes the pattern's failure instead.
  if (failure.count > 0)
    impl_->sc.failures[api_path_pattern] = failure;
  else
    impl_->sc.failures.erase(api_path_pattern);
}

void FakeExchange::fail_next(const std::string& api_path_pattern, int count, int status,
                             std::string body, std::optional<std::string> retry_after) {
  FakeFailure failure;
  failure.count = count;
  failure.status = status;
  // An empty body keeps FakeFailure's own default body.
  if (!body.empty()) failure.body = std::move(body);
  failure.retry_after = std::move(retry_after);
  fail_next(api_path_pattern, failure);
}

void FakeExchange::set_delay(const std::string& api_path_pattern, double seconds) {
  std::lock_guard guard(impl_->mutex);
  // Zero or negative seconds remove the pattern's delay.
  if (seconds > 0)
    impl_->sc.delays[api_path_pattern] = seconds;
  else
    impl_->sc.delays.erase(api_path_pattern);
}

void FakeExchange::set_page_size(int rows) {
  std::lock_guard guard(impl_->mutex);
  // Negative sizes count as 0, which sets no extra cap.
  impl_->sc.page_size = std::max(rows, 0);
}

std::vector<FakeExchangeRequest> FakeExchange::requests() const { return impl_->log.snapshot(); }

std::vector<FakeExchangeRequest> FakeExchange::requests(const std::string& api_path) const {
  return impl_->log.select([&](const FakeExchangeRequest& r) { return r.api_path == api_path; });
}

int FakeExchange::request_count(const std::string& api_path) const {
  return impl_->log.count_if([&](const FakeExchangeRequest& r) { return r.api_path == api_path; });
}

// Requests for this exact api path that have arrived but are not yet answered, including delayed
// and held ones.
int FakeExchange::in_flight(const std::string& api_path) const {
  std::lock_guard guard(impl_->mutex);
  const auto it = impl_->in_flight.find(api_path);
  return it == impl_->in_flight.end() ? 0 : it->second;
}

std::vector<json> FakeExchange::order_records() const {
  std::lock_guard guard(impl_->mutex);
  std::vector<json> out = impl_->order_log;
  // Lagging orders are included here, although the orders reads do not list them yet.
  for (const auto& late : impl_->unbooked) out.push_back(late.order);
  for (json& row : out) row.erase("_ts");
  return out;
}

std::vector<json> FakeExchange::orders() const {
  std::vector<json> out;
  // The parsed bodies of every logged order POST, including refused and failed ones; bodies that
  // are not JSON come back discarded.
  for (const FakeExchangeRequest& r : impl_->log.select([](const FakeExchangeRequest& r) {
         return r.method == "POST" && r.api_path == "/portfolio/events/orders";
       }))
    out.push_back(r.json_body());
  return out;
}

void FakeExchange::clear_requests() { impl_->log.clear(); }

bool FakeExchange::wait_for_requests(const std::string& api_path, int count,
                                     std::chrono::milliseconds timeout) const {
  // An empty path waits for count requests to any path.
  if (api_path.empty()) return impl_->log.wait_for(count, timeout);
  return impl_->log.wait_for(
      count, [&](const FakeExchangeRequest& r) { return r.api_path == api_path; }, timeout);
}

}  // namespace quorvane::testing
