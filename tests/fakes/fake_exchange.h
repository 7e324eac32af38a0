// A stand-in for the Kalshi trade API v2 on a loopback port chosen at run
// time. It serves the market, series, order-book, portfolio, order, milestone
// and live-data paths under "/trade-api/v2" from a scenario that a test may
// change between steps (all setters are thread-safe), checks request
// signatures against a test public key, and records every request.
//
// Signed requests: every request that carries any KALSHI-ACCESS-* header, and
// every "/portfolio/..." request, must carry all three headers with a valid
// signature (RSA-PSS SHA-256 salt 32, or Ed25519) over
//   timestamp + METHOD + full request path without the query,
// made by the key whose public half the fake holds. Otherwise the reply is
// 401 {"error": {"code": "authentication_error", ...}}. Unsigned market reads
// are answered normally.
//
// Test-only control paths (never signed, never recorded):
//   PUT   /_fake/scenario   replace the scenario (JSON form in README.md); 400 when malformed
//   PATCH /_fake/scenario   replace only the top-level keys given
//   GET   /_fake/scenario   the current scenario as JSON
//   GET   /_fake/requests   {"requests": [FakeExchangeRequest as JSON, ...]}
//   GET   /_fake/orders     {"orders": [every order received, as GET /portfolio/orders lists it]}
//   POST  /_fake/reset      empty scenario and request log (the public key stays)
//
// See tests/fakes/README.md for the scenario JSON and examples.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// How the fake checked a request's signature.
enum class SignatureCheck {
  kUnsigned,  // no signature headers and none required
  kValid,     // all three headers present and the signature verified
  kInvalid,   // required or attempted, but missing, malformed or wrong (answered 401)
};

// One request as received.
struct FakeExchangeRequest {
  std::string method;     // "GET", "POST"
  std::string path;       // full decoded path, e.g. "/trade-api/v2/markets/ABC"
  std::string api_path;   // below the base, e.g. "/markets/ABC"
  std::string raw_query;  // as received after "?", "" when none
  std::multimap<std::string, std::string> query;    // decoded parameters
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;                                 // raw request body
  std::chrono::steady_clock::time_point received;   // at receipt (same clock in every process)
  double unix_time = 0.0;                           // wall clock at receipt
  SignatureCheck signature = SignatureCheck::kUnsigned;
  int status = 0;  // status the fake answered with

  // Header value by case-insensitive name, or nothing.
  std::optional<std::string> header(const std::string& name) const;
  bool has_header(const std::string& name) const { return header(name).has_value(); }
  // First decoded query value, or nothing.
  std::optional<std::string> param(const std::string& name) const;
  // The body parsed as JSON (a discarded value when it is not JSON).
  nlohmann::json json_body() const;
};

// What POST /portfolio/events/orders does with the orders it receives.
struct FakeOrderBehaviour {
  enum class Fill {
    kFull,     // fills the whole count
    kPartial,  // fills `partial_count` (at most the count)
    kNone,     // fills nothing (an immediate-or-cancel order that met no liquidity)
  };
  Fill fill = Fill::kFull;
  int partial_count = 0;
  // Orders for these tickers fill as given here instead of as `fill` (one
  // market with a thin book among others).
  std::map<std::string, Fill> fill_by_ticker;
  // Sent as "average_fill_price" when set (text as given, e.g. "0.5600").
  std::optional<std::string> average_fill_price;
  // Reply {"order": {...}} instead of the order record at the top level.
  bool nested = false;
  // Book every fill into the scenario's positions, so later position reads see it.
  bool update_positions = false;
  // The next `fail_count` orders are refused with `error_status` / `error_body`
  // (then orders fill again as above).
  int fail_count = 0;
  int error_status = 500;
  std::string error_body =
      R"({"error": {"code": "internal_server_error", "message": "internal error"}})";
  // A refused order still books its fill into the positions (a fill that
  // landed although the reply was an error). Needs update_positions.
  bool fill_despite_error = false;
  // Orders are executed (filled, booked, listed) on receipt, but their replies
  // wait until this is switched off again (or the fake stops): an order whose
  // outcome the sender cannot know yet.
  bool hold_replies = false;
  // The exchange books what it executes late: an order executed now is left
  // out of /portfolio/orders and /portfolio/fills (and, with update_positions,
  // its fill out of the positions) until `booking_lag_reads` reads of
  // /portfolio/orders have passed and `booking_lag_seconds` have gone by.
  int booking_lag_reads = 0;
  double booking_lag_seconds = 0.0;
};

// A scripted failure: the next `count` requests whose API path matches are
// answered with `status` and `body` (and a Retry-After header when given).
struct FakeFailure {
  int count = 1;
  int status = 500;
  std::string body = R"({"error": {"code": "internal_server_error", "message": "internal error"}})";
  std::optional<std::string> retry_after;
};

class FakeExchange {
 public:
  static constexpr const char* kBasePath = "/trade-api/v2";

  // Serves on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot bind.
  explicit FakeExchange(int port = 0);
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT/trade-api/v2" (the engine's kalshi_host).
  std::string base_url() const;

  // --- signing ---------------------------------------------------------------
  // The public key (PEM, RSA or Ed25519) that verifies signatures; empty
  // refuses every signed request. A non-empty key id must also match
  // KALSHI-ACCESS-KEY. Throws std::invalid_argument for a PEM it cannot read.
  void set_public_key(const std::string& public_key_pem, const std::string& key_id = "");

  // --- scenario ----------------------------------------------------------------
  // Replaces the whole scenario with its JSON form (README.md); the public key
  // stays unless the JSON sets one. Throws std::invalid_argument.
  void set_scenario(const std::string& scenario_json);
  // Replaces only the top-level keys present in the JSON.
  void patch_scenario(const std::string& scenario_json);
  // The scenario as JSON (the form set_scenario reads).
  std::string scenario_json() const;
  // Empties the scenario and the request log; the public key stays.
  void reset();

  // GET /series rows ({"ticker", "title", "category", ...}); filtered by the
  // "category" parameter (case-insensitive) when given, paged with "cursor".
  void set_series(nlohmann::json rows);
  // GET /markets rows of one series, in reply order. Rows are sent as given
  // (real rows carry no "series_ticker"); "" holds rows outside any series,
  // seen only by reads without series_ticker.
  void set_markets(const std::string& series_ticker, nlohmann::json rows);
  void clear_markets();
  // Overrides "result" (and "status" when not empty) of a market row for
  // GET /markets/{ticker}; a ticker without a row gets a minimal market object.
  void set_market_result(const std::string& ticker, const std::string& result,
                         const std::string& status = "finalized");
  // The whole reply of GET /markets/{ticker}/orderbook, e.g.
  // {"orderbook_fp": {"yes_dollars": [["0.4000", "5.00"]], "no_dollars": []}} or
  // {"orderbook": {"yes": [[40, 5]], "no": []}}. Unknown tickers get an empty
  // "orderbook_fp" book.
  void set_orderbook(const std::string& ticker, nlohmann::json reply);
  // GET /portfolio/balance: {"balance": cents, "portfolio_value": cents, "updated_ts": ...}.
  void set_balance_cents(long long cents);
  // GET /portfolio/positions: {"market_positions": rows, "event_positions": [], "cursor": ...},
  // paged with "limit" and "cursor" like the other lists.
  void set_positions(nlohmann::json market_positions);
  // Position lists for successive reads: each read of the first page takes the
  // next list as the positions; the last list then stays. Lets a test say what
  // each reconciliation pass of an engine sees.
  void set_positions_sequence(nlohmann::json lists);
  // GET /portfolio/settlements rows, paged with "limit" and "cursor".
  void set_settlements(nlohmann::json rows);
  void set_order_behaviour(const FakeOrderBehaviour& behaviour);
  // GET /milestones rows; "related_event_ticker" keeps rows whose
  // details.main_game_event_ticker or primary_event_tickers names it.
  void set_milestones(nlohmann::json rows);
  // The whole reply of GET /live_data/milestone/{id}; unknown ids get 404.
  void set_live_data(const std::string& milestone_id, nlohmann::json reply);

  // Scripted failures and slow replies by API path below the base: an exact
  // path ("/markets"), a prefix ending in "*" ("/markets/*"), or "*" for all.
  // A later call for the same pattern replaces the earlier one.
  void fail_next(const std::string& api_path_pattern, const FakeFailure& failure);
  void fail_next(const std::string& api_path_pattern, int count, int status, std::string body = {},
                 std::optional<std::string> retry_after = std::nullopt);
  void set_delay(const std::string& api_path_pattern, double seconds);
  // Largest page of /series, /markets, /portfolio/positions, /portfolio/settlements and
  // /milestones, below any "limit" asked for; 0 (default) obeys "limit" alone.
  void set_page_size(int rows);

  // --- request log ----------------------------------------------------------
  std::vector<FakeExchangeRequest> requests() const;
  // Requests whose api_path equals `api_path` (any method).
  std::vector<FakeExchangeRequest> requests(const std::string& api_path) const;
  int request_count(const std::string& api_path) const;
  // Requests for `api_path` received and not yet answered (held by a delay).
  int in_flight(const std::string& api_path) const;
  // Bodies of the order POSTs received, parsed.
  std::vector<nlohmann::json> orders() const;
  // The orders executed, as GET /portfolio/orders lists them, oldest first;
  // then those not booked yet (a booking lag), as it will list them.
  std::vector<nlohmann::json> order_records() const;
  void clear_requests();
  // Waits until `count` requests for `api_path` ("" = any) arrived; false on time-out.
  bool wait_for_requests(const std::string& api_path, int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // A request as the JSON that GET /_fake/requests lists.
  static nlohmann::json request_to_json(const FakeExchangeRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testing
