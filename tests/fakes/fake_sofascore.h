// A stand-in for SofaScore's live tennis list on two loopback listeners chosen
// at run time: one for its API host and one for its web site's host, since the
// engine asks the API first and the web site second. Each serves
// GET /api/v1/sport/tennis/events/live with the reply scripted for that host
// (default 200 {"events": []}) and records every request with its headers.
// Other paths are 404.
//
// Test-only control paths on either listener (never recorded):
//   PUT  /_fake/scenario   {"api": {"status": 200, "body": {...} | "body_text": "..."},
//                           "web": {...}}; 400 when malformed
//   GET  /_fake/requests   {"requests": [{"host","method","path","query","headers","time"}]}
//   POST /_fake/reset      forget the script and the request log
//
// Script real field names: "events"[] with "homeTeam"/"awayTeam" {"name"},
// "status" {"type": "inprogress"}, "homeScore"/"awayScore" {"current",
// "period1", "period1TieBreak", ...}.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

enum class SofascoreHost { kApi, kWeb };

struct FakeSofascoreRequest {
  SofascoreHost host = SofascoreHost::kApi;
  std::string method;
  std::string path;                                 // e.g. "/api/v1/sport/tennis/events/live"
  std::string query;                                // raw query text, "" when none
  std::multimap<std::string, std::string> headers;  // names as sent
  double time = 0.0;                                // Unix seconds at receipt

  // Header value by case-insensitive name, or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

class FakeSofascore {
 public:
  static constexpr const char* kLivePath = "/api/v1/sport/tennis/events/live";

  // 0 picks free ports. Throws when a port cannot be bound.
  explicit FakeSofascore(int api_port = 0, int web_port = 0);
  ~FakeSofascore();
  FakeSofascore(const FakeSofascore&) = delete;
  FakeSofascore& operator=(const FakeSofascore&) = delete;

  int port(SofascoreHost host) const;
  // "http://127.0.0.1:PORT": the values for QUORVANE_SOFASCORE_API_HOST and
  // QUORVANE_SOFASCORE_WEB_HOST.
  std::string api_url() const;
  std::string web_url() const;

  // The reply of the live list on one host.
  void set_reply(SofascoreHost host, int status, std::string body);
  // Replaces the whole script with its JSON form; throws std::invalid_argument.
  void set_scenario(const std::string& scenario_json);
  // Forgets the script and the request log.
  void reset();

  std::vector<FakeSofascoreRequest> requests() const;
  int request_count(SofascoreHost host) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testing
