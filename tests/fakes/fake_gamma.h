// A stand-in for Polymarket's market-list service ("Gamma") on a loopback
// port chosen at run time. It serves GET /markets from a scenario that a test
// may change between steps (all setters are thread-safe) and records every
// request. Rows are sent exactly as scripted, so script them in the service's
// shapes: "outcomePrices" and "clobTokenIds" as JSON text holding a list of
// texts, amounts as numbers or numeric text, "events" as objects with "slug"
// and "id".
//
// Test-only control paths (never recorded):
//   PUT   /_fake/scenario   replace the scenario (JSON form in README.md); 400 when malformed
//   PATCH /_fake/scenario   replace only the top-level keys given
//   GET   /_fake/requests   {"requests": [FakeGammaRequest as JSON, ...]}
//   POST  /_fake/reset      empty scenario and request log
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

// One request as received.
struct FakeGammaRequest {
  std::string method;
  std::string path;                                        // e.g. "/markets"
  std::string raw_query;                                   // as received after "?", "" when none
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in the order sent
  double unix_time = 0.0;                                  // wall clock at receipt
  int status = 0;                                          // status the fake answered with
  int remote_port = 0;  // the client's port: equal on two requests of one kept connection

  // First decoded value of a query parameter, or nothing.
  std::optional<std::string> param(const std::string& name) const;
};

// A tradeable market row in the service's shapes: "enableOrderBook" true,
// "outcomePrices" the JSON text of two price texts (YES, then NO = 1 - YES),
// "clobTokenIds" the JSON text of two 77-digit id texts, "volume24hr" 5000
// and "liquidityClob" 20000 as numbers, "liquidity" as numeric text, and one
// event {"slug": event_slug, "id": "<digits>"}. Tests change members to taste.
nlohmann::json gamma_market_row(const std::string& condition_id, double yes_price,
                                const std::string& event_slug = "event-1",
                                const std::string& question = "");

// The two token ids gamma_market_row gives `condition_id` (YES, NO).
std::pair<std::string, std::string> gamma_token_ids(const std::string& condition_id);

class FakeGamma {
 public:
  // Serves on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot bind.
  explicit FakeGamma(int port = 0);
  ~FakeGamma();
  FakeGamma(const FakeGamma&) = delete;
  FakeGamma& operator=(const FakeGamma&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT", the engine's gamma_host (QUORVANE_GAMMA_HOST).
  std::string base_url() const;

  // The rows of GET /markets, in reply order; the reply is their JSON list,
  // cut to the request's "limit" when it is a whole number.
  void set_markets(nlohmann::json rows);
  // Answers every GET /markets with `status` and `body` (sent unchanged)
  // instead of the rows, until clear_reply().
  void set_reply(int status, std::string body);
  void clear_reply();
  // Answers the next `count` GET /markets with `status` and `body`.
  void fail_next(int count, int status, std::string body = R"({"error": "internal error"})");

  // Replaces the whole scenario with its JSON form; throws std::invalid_argument.
  void set_scenario(const std::string& scenario_json);
  // Replaces only the top-level keys present in the JSON.
  void patch_scenario(const std::string& scenario_json);
  // Empties the scenario and the request log.
  void reset();

  std::vector<FakeGammaRequest> requests() const;
  int request_count() const;
  void clear_requests();
  // Waits until `count` requests arrived in all; false on time-out.
  bool wait_for_requests(int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testing
