// A stand-in for ESPN's public site scoreboards on a loopback port chosen at
// run time. It serves GET /apis/site/v2/sports/<path> (for example
// "basketball/nba/scoreboard") with scripted replies, logs every request, and
// takes its script over HTTP for black-box tests:
//
//   PUT  /_fake/scenario   replace the script (JSON below); 400 when malformed
//   GET  /_fake/requests   {"requests": [{"method","path","query","headers","time"}]}
//   POST /_fake/reset      forget the script and the request log
//
// Script: {"replies": {"basketball/nba/scoreboard": {"status": 200,
//          "body": {...} or "body_text": "..."}}, "default": {...}}.
// Paths without a reply get the default: 200 with {"events": []}.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

struct FakeEspnRequest {
  std::string method;
  std::string path;   // below /apis/site/v2/sports/, e.g. "basketball/nba/scoreboard"
  std::string query;  // raw query text, "" when none
  double time = 0.0;  // Unix seconds at receipt
  std::multimap<std::string, std::string> headers;  // request headers, names as sent

  // Header value by case-insensitive name, or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

class FakeEspn {
 public:
  // Serves on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot bind.
  explicit FakeEspn(int port = 0);
  ~FakeEspn();
  FakeEspn(const FakeEspn&) = delete;
  FakeEspn& operator=(const FakeEspn&) = delete;

  int port() const;
  // The value for the engine's espn_host: "http://127.0.0.1:PORT/apis/site/v2/sports".
  std::string base_url() const;

  // Scripts the reply for one path below the base.
  void set_reply(const std::string& path, int status, std::string body);
  // The reply for paths without one of their own.
  void set_default(int status, std::string body);
  // Replaces the whole script with its JSON form; throws std::invalid_argument.
  void set_scenario(const std::string& scenario_json);
  // Forgets the script and the request log.
  void reset();

  std::vector<FakeEspnRequest> requests() const;
  // GETs received for `path` (below the base) so far.
  int request_count(const std::string& path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testing
