// A stand-in for the front of the user's own server: one loopback HTTP/1.1
// port that serves "/live/..." from the live engine and "/paper/..." from
// the simulation engine with the prefix removed ("/paper/status" reaches the
// simulation engine as "/status"), passing methods, headers, bodies, status
// lines and reply headers (a Location too) through unchanged. Any other path
// answers 404, as a front that serves no bot there.
//
// Per path a test can hold a request before it is answered, stall a reply
// after its head, or answer a canned reply instead of the engine. A held or
// stalled request ends early when the client closes its connection, and the
// request log says so, so a test sees what a browser really has in flight.
//
// Test-only control paths (never recorded):
//   PUT  /_fake/scenario   replace the rules (and the upstream ports when given); 400 when
//   malformed GET  /_fake/requests   {"requests": [FrontRequest as JSON, ...]} POST /_fake/reset
//   forget the rules and the request log (the upstreams stay)
//
// Scenario: {"upstreams": {"live": PORT, "paper": PORT},
//            "rules": {"/paper/status": {"delay": 20},
//                      "/live/*": {"stall": true},
//                      "/live/trades": {"reply": {"status": 502, "body_text": "<html>..."},
//                      "count": 1}}}
// See tests/fakes/README.md.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::testing {

// One request as the front received it.
struct FrontRequest {
  std::string method;
  std::string path;                            // as received, with its prefix, without the query
  std::string query;                           // after "?", "" when none
  std::map<std::string, std::string> headers;  // lower-case names
  double arrived = 0.0;                        // steady-clock seconds
  double ended = 0.0;  // steady-clock seconds when answered or abandoned; 0 while in flight
  int status = 0;      // the status sent, 0 when none
  // "forwarded", "canned", "client closed", "no engine", "not found", or "" while in flight.
  std::string outcome;
};

class ServerFront {
 public:
  // Serves on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot bind.
  explicit ServerFront(int port = 0);
  ~ServerFront();  // ends held requests and open connections
  ServerFront(const ServerFront&) = delete;
  ServerFront& operator=(const ServerFront&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // The engines' control-interface ports; 0 leaves a bot without an engine (502).
  void set_upstreams(int live_port, int paper_port);
  // Replaces the rules (and the upstreams when given) from the scenario's
  // JSON form; throws std::invalid_argument and keeps the old ones when malformed.
  void set_scenario(const std::string& scenario_json);
  void reset();

  std::vector<FrontRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testing
