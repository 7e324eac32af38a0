/*
 * Runs a loopback HTTP server shaped like the sports scoreboard API, for tests of code that polls
 * it. Each GET under /apis/site/v2/sports/ is logged with method, path suffix, joined query, time
 * and headers, then answered with the reply scripted for that exact suffix, or with the fallback,
 * which starts as an empty events list. Tests script replies in-process through set_reply,
 * set_default and set_scenario, or over HTTP through the /_fake routes, and read the log back
 * through requests() or GET /_fake/requests. The reply map and the fallback are read and replaced
 * under Impl's mutex, and reset() restores both and empties the log.
 */
#include "tests/fakes/fake_espn.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engine/base/clock.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/request_log.h"
#include "tests/fakes/scripted_reply.h"

namespace quorvane::testing {

namespace {

using Reply = ScriptedReply;

// What a path without a reply of its own gets.
const Reply kNoEvents{200, R"({"events": []})"};

}  // namespace

// Name matching is left to header_named.
std::optional<std::string> FakeEspnRequest::header(const std::string& name) const {
  return header_named(headers, name);
}

struct FakeEspn::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  Reply fallback = kNoEvents;
  RequestLog<FakeEspnRequest> log;

  // The parse does not throw; a bad document becomes invalid_argument, and json errors while
  // reading replies are turned into invalid_argument too.
  void apply_scenario(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    // Everything is built into locals first, so a scenario that fails leaves the current replies
    // and fallback untouched.
    std::map<std::string, Reply> next;
    Reply next_default = kNoEvents;
    try {
      if (doc.contains("replies")) {
        const auto& replies_json = doc.at("replies");
        if (!replies_json.is_object()) throw std::invalid_argument("\"replies\" must be an object");
        for (auto it = replies_json.begin(); it != replies_json.end(); ++it)
          next[it.key()] = scripted_reply_from_json(it.value(), "a reply", kNoEvents);
      }
      // With no "default" key the fallback goes back to the empty events list rather than keeping
      // its old value.
      if (doc.contains("default"))
        next_default = scripted_reply_from_json(doc.at("default"), "a reply", kNoEvents);
    } catch (const nlohmann::json::exception& e) {
      throw std::invalid_argument(e.what());
    }
    // Swapped in under the lock all at once, so a request sees either the old scenario or the new
    // one.
    std::lock_guard guard(mutex);
    replies = std::move(next);
    fallback = next_default;
  }
};

FakeEspn::FakeEspn(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);

  s.server.Get(
      R"(/apis/site/v2/sports/(.+))", [&s](const httplib::Request& req, httplib::Response& res) {
        // The route key is the path after the prefix: a request for /apis/site/v2/sports/a/b is
        // looked up as "a/b".
        const std::string path = req.matches[1];
        FakeEspnRequest logged{req.method, path, joined_params(req.params), now_seconds(), {}};
        for (const auto& [key, value] : req.headers) logged.headers.emplace(key, value);
        Reply reply;
        {
          std::lock_guard guard(s.mutex);
          s.log.add(std::move(logged));
          auto it = s.replies.find(path);
          reply = it != s.replies.end() ? it->second : s.fallback;
        }
        res.status = reply.status;
        // Uncompressed, like the exchange fake: see fake_exchange.cpp.
        res.set_content(reply.body, "application/json; charset=utf-8");
      });

  s.server.Put("/_fake/scenario",
               scenario_route([&s](const std::string& body) { s.apply_scenario(body); }));

  s.server.Get("/_fake/requests", requests_route(s.log, [](const FakeEspnRequest& r) {
                 nlohmann::json headers = nlohmann::json::object();
                 for (const auto& [key, value] : r.headers) headers[key] = value;
                 return nlohmann::json{{"method", r.method},
                                       {"path", r.path},
                                       {"query", r.query},
                                       {"headers", headers},
                                       {"time", r.time}};
               }));

  // Calls the same reset() that tests call directly, clearing replies, fallback and log.
  s.server.Post("/_fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    reply_ok(res);
  });

  // port() and base_url() report the port that serve_on_loopback returns.
  s.port = serve_on_loopback(s.server, s.thread, port, "fake ESPN");
}

// The handlers hold references into Impl, so serving must stop before impl_ is destroyed.
FakeEspn::~FakeEspn() { stop_serving(impl_->server, impl_->thread); }

int FakeEspn::port() const { return impl_->port; }

// The base URL already ends in the sports prefix, so a client appends only the path keyed in
// replies.
std::string FakeEspn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/apis/site/v2/sports";
}

// Replaces any earlier reply for this exact path.
void FakeEspn::set_reply(const std::string& path, int status, std::string body) {
  std::lock_guard guard(impl_->mutex);
  impl_->replies[path] = Reply{status, std::move(body)};
}

void FakeEspn::set_default(int status, std::string body) {
  std::lock_guard guard(impl_->mutex);
  impl_->fallback = Reply{status, std::move(body)};
}

void FakeEspn::set_scenario(const std::string& scenario_json) {
  impl_->apply_scenario(scenario_json);
}

void FakeEspn::reset() {
  std::lock_guard guard(impl_->mutex);
  impl_->replies.clear();
  impl_->fallback = kNoEvents;
  impl_->log.clear();
}

std::vector<FakeEspnRequest> FakeEspn::requests() const { return impl_->log.snapshot(); }

// Counts only requests whose suffix equals path exactly; query strings are not part of it.
int FakeEspn::request_count(const std::string& path) const {
  return impl_->log.count_if([&](const FakeEspnRequest& r) { return r.path == path; });
}

void FakeEspn::clear_requests() { impl_->log.clear(); }

}  // namespace quorvane::testing
