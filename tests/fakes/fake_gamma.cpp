/*
 * Serves a scripted GET /markets on a loopback port and records each request. The Impl keeps the
 * rows, an optional standing reply, a count of forced failures and the request log behind one
 * mutex. The route handler turns each request into a FakeGammaRequest, takes its reply from
 * answer() and logs it with the status sent, all in one locked step. Scenario JSON from
 * set_scenario, patch_scenario or the /_fake/scenario routes goes through apply(), and the row
 * helpers build rows that the handler sends unchanged.
 */
#include "tests/fakes/fake_gamma.h"

#include <httplib.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/base/clock.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/request_log.h"
#include "tests/fakes/scripted_reply.h"

namespace quorvane::testing {

namespace {

using nlohmann::json;

using Reply = ScriptedReply;

// answer() sends `reply` while `count` is above zero and takes one off each time, so fail_next(2,
// ...) fails exactly the next two GET /markets.
struct Failures {
  int count = 0;
  Reply reply;
};

// The query object keeps only the first value of a repeated key, as param() does: "?tag=a&tag=b"
// shows "tag": "a", and raw_query still holds both. nlohmann::json sorts object keys
// alphabetically.
json request_to_json(const FakeGammaRequest& r) {
  json query = json::object();
  for (const auto& [key, value] : r.query) {
    if (!query.contains(key)) query[key] = value;
  }
  return {
      {"method", r.method},  {"path", r.path},     {"raw_query", r.raw_query},    {"query", query},
      {"time", r.unix_time}, {"status", r.status}, {"remote_port", r.remote_port}};
}

}  // namespace

// gamma_market_row calls this same function, so a test that calls it with the same condition id
// gets the ids the row carries. The YES and NO ids differ only in their last two digits.
std::pair<std::string, std::string> gamma_token_ids(const std::string& condition_id) {
  // 77 digits, like the service's ids: a fixed head, 12 digits of the id's hash, a side digit.
  const std::string head = "713210456792522125946263855327069127503327285719425322896313793";
  std::string digits = std::to_string(std::hash<std::string>{}(condition_id) % 1000000000000ULL);
  // Left-pads the hash remainder to exactly 12 digits: a remainder of 4567 becomes "000000004567".
  digits.insert(0, 12 - digits.size(), '0');
  return {head + digits + "11", head + digits + "22"};
}

json gamma_market_row(const std::string& condition_id, double yes_price,
                      const std::string& event_slug, const std::string& question) {
  // Rounds NO to six decimals so binary error does not show in the text: 1 - 0.7 is
  // 0.30000000000000004 as a double and becomes 0.3.
  const double no_price = std::round((1.0 - yes_price) * 1e6) / 1e6;
  const auto [yes_token, no_token] = gamma_token_ids(condition_id);
  const std::string event_id = std::to_string(std::hash<std::string>{}(event_slug) % 100000);
  return {{"id", std::to_string(std::hash<std::string>{}(condition_id) % 1000000)},
          {"conditionId", condition_id},
          {"question", question.empty() ? "Will " + condition_id + " happen?" : question},
          {"enableOrderBook", true},
          {"active", true},
          {"closed", false},
          {"outcomes", R"(["Yes", "No"])"},
          {"outcomePrices", json::array({json(yes_price).dump(), json(no_price).dump()}).dump()},
          {"clobTokenIds", json::array({yes_token, no_token}).dump()},
          {"volume24hr", 5000.0},
          {"liquidityClob", 20000.0},
          {"liquidity", "20000.5"},
          {"endDate", "2026-03-14T03:00:00Z"},
          {"groupItemTitle", ""},
          {"events", json::array({{{"id", event_id}, {"slug", event_slug}, {"title", "Event"}}})}};
}

std::optional<std::string> FakeGammaRequest::param(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct FakeGamma::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  json markets = json::array();
  std::optional<Reply> reply;
  Failures failures;
  RequestLog<FakeGammaRequest> log;

  // Applies the keys present in `doc`; with `whole`, absent keys are emptied.
  void apply(const std::string& text, bool whole) {
    // Parses without exceptions. A parse error leaves a discarded value, which is raised as
    // std::invalid_argument so that scenario_route answers 400.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    // All new values are built before the lock is taken, so a malformed scenario throws and leaves
    // the current one untouched.
    json next_markets = json::array();
    std::optional<Reply> next_reply;
    Failures next_failures;
    try {
      if (doc.contains("markets")) {
        next_markets = doc.at("markets");
        if (!next_markets.is_array()) throw std::invalid_argument("\"markets\" must be a list");
      }
      // "reply": null counts as a given key with no reply, so it clears the standing reply even in
      // a patch.
      if (doc.contains("reply") && !doc.at("reply").is_null())
        next_reply = scripted_reply_from_json(doc.at("reply"), "\"reply\"");
      if (doc.contains("failures")) {
        const json& f = doc.at("failures");
        next_failures.reply = scripted_reply_from_json(f, "\"failures\"");
        // count defaults to 1. A non-numeric count throws a json error, which is rethrown below as
        // invalid_argument.
        next_failures.count = f.value("count", 1);
      }
    } catch (const json::exception& e) {
      throw std::invalid_argument(e.what());
    }
    std::lock_guard guard(mutex);
    // With whole (PUT), absent keys are reset to empty. A patch touches only the keys present, so
    // {"failures": {...}} keeps the current markets and reply.
    if (whole || doc.contains("markets")) markets = std::move(next_markets);
    if (whole || doc.contains("reply")) reply = next_reply;
    if (whole || doc.contains("failures")) failures = next_failures;
  }

  // The reply to one GET /markets (mutex held).
  Reply answer(const FakeGammaRequest& request) {
    // Precedence runs pending failures first, then the standing reply, then the rows. A failure
    // still pending hides a set_reply until it is used up.
    if (failures.count > 0) {
      --failures.count;
      return failures.reply;
    }
    if (reply) return *reply;
    json rows = markets;
    // limit cuts only when it is a whole non-negative number below the row count. With 5 rows, "3"
    // sends 3 and "0" sends none. "10" and "-1" send all 5, and so does "3x", where std::stol
    // stops after one of its two characters.
    if (const auto limit = request.param("limit")) {
      try {
        std::size_t used = 0;
        const long n = std::stol(*limit, &used);
        if (used == limit->size() && n >= 0 && static_cast<std::size_t>(n) < rows.size())
          rows.erase(rows.begin() + n, rows.end());
      } catch (const std::exception&) {
        // Not a whole number: the whole list.
      }
    }
    return {200, rows.dump()};
  }
};

FakeGamma::FakeGamma(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);

  s.server.Get("/markets", [&s](const httplib::Request& req, httplib::Response& res) {
    FakeGammaRequest record;
    record.method = req.method;
    // The raw query is cut from req.target rather than rebuilt from httplib's parsed params, so
    // the log keeps exactly what was sent, encoding included.
    const auto q = req.target.find('?');
    record.path = req.path;
    record.raw_query = q == std::string::npos ? "" : req.target.substr(q + 1);
    record.query = split_url_encoded(record.raw_query);
    record.unix_time = now_seconds();
    record.remote_port = req.remote_port;
    Reply reply;
    {
      // Answering and logging share one locked step, so the logged status is the one sent and
      // concurrent requests each take a distinct forced failure.
      std::lock_guard guard(s.mutex);
      reply = s.answer(record);
      record.status = reply.status;
      s.log.add(record);
    }
    res.status = reply.status;
    // Uncompressed, like the other fakes.
    res.set_content(reply.body, "application/json");
  });

  s.server.Put("/_fake/scenario",
               scenario_route([&s](const std::string& body) { s.apply(body, true); }));
  s.server.Patch("/_fake/scenario",
                 scenario_route([&s](const std::string& body) { s.apply(body, false); }));

  s.server.Get("/_fake/requests", requests_route(s.log, request_to_json));

  s.server.Post("/_fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    reply_ok(res);
  });

  // Binding comes after every route is registered, and a bind failure throws out of the
  // constructor.
  s.port = serve_on_loopback(s.server, s.thread, port, "fake Gamma");
}

// Stops and joins the server thread while impl_ is still alive, since the handlers refer to the
// Impl.
FakeGamma::~FakeGamma() { stop_serving(impl_->server, impl_->thread); }

int FakeGamma::port() const { return impl_->port; }

std::string FakeGamma::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeGamma::set_markets(json rows) {
  if (!rows.is_array()) throw std::invalid_argument("market rows must be a JSON list");
  std::lock_guard guard(impl_->mutex);
  impl_->markets = std::move(rows);
}

void FakeGamma::set_reply(int status, std::string body) {
  std::lock_guard guard(impl_->mutex);
  impl_->reply = Reply{status, std::move(body)};
}

void FakeGamma::clear_reply() {
  std::lock_guard guard(impl_->mutex);
  impl_->reply.reset();
}

void FakeGamma::fail_next(int count, int status, std::string body) {
  std::lock_guard guard(impl_->mutex);
  impl_->failures = Failures{count, Reply{status, std::move(body)}};
}

void FakeGamma::set_scenario(const std::string& scenario_json) {
  impl_->apply(scenario_json, true);
}

void FakeGamma::patch_scenario(const std::string& scenario_json) {
  impl_->apply(scenario_json, false);
}

void FakeGamma::reset() {
  std::lock_guard guard(impl_->mutex);
  impl_->markets = json::array();
  impl_->reply.reset();
  impl_->failures = Failures{};
  impl_->log.clear();
}

std::vector<FakeGammaRequest> FakeGamma::requests() const { return impl_->log.snapshot(); }

int FakeGamma::request_count() const { return impl_->log.count(); }

void FakeGamma::clear_requests() { impl_->log.clear(); }

bool FakeGamma::wait_for_requests(int count, std::chrono::milliseconds timeout) const {
  return impl_->log.wait_for(count, timeout);
}

}  // namespace quorvane::testing
