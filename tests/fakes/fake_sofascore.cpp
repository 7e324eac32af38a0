/*
 * Runs two loopback httplib servers, one per SofascoreHost, that share one mutex-guarded pair of
 * scripted replies and one request log. The constructor sets the same routes on both listeners
 * before starting either, so the live path, the control paths and the 404 body behave alike on
 * each. Each live request is logged with its host and answered with that host's current reply. A
 * scenario is parsed in full before the lock is taken, so a malformed one leaves the old replies
 * in place.
 */
#include "tests/fakes/fake_sofascore.h"

#include <httplib.h>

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

// The value of "host" in /_fake/requests; any host other than kApi reports as "web".
const char* host_name(SofascoreHost host) { return host == SofascoreHost::kApi ? "api" : "web"; }

}  // namespace

std::optional<std::string> FakeSofascoreRequest::header(const std::string& name) const {
  return header_named(headers, name);
}

struct FakeSofascore::Impl {
  struct Listener {
    httplib::Server server;
    std::thread thread;
    int port = 0;
  };
  Listener api, web;

  mutable std::mutex mutex;
  Reply api_reply = kNoEvents, web_reply = kNoEvents;
  RequestLog<FakeSofascoreRequest> log;

  // Callers must hold `mutex`; the reference points into the shared state.
  Reply& reply_of(SofascoreHost host) {
    return host == SofascoreHost::kApi ? api_reply : web_reply;
  }

  void apply_scenario(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    // A host the scenario leaves out goes back to kNoEvents instead of keeping its old reply, so a
    // scenario replaces the whole script.
    Reply next_api = kNoEvents, next_web = kNoEvents;
    try {
      if (doc.contains("api"))
        next_api = scripted_reply_from_json(doc.at("api"), "a reply", kNoEvents);
      if (doc.contains("web"))
        next_web = scripted_reply_from_json(doc.at("web"), "a reply", kNoEvents);
    } catch (const nlohmann::json::exception& e) {
      // Wrongly typed fields raise nlohmann exceptions; they are rethrown as
      // std::invalid_argument, the one type set_scenario documents.
      throw std::invalid_argument(e.what());
    }
    // Both replies are swapped under one lock, so a request never sees a new api reply paired with
    // an old web reply.
    std::lock_guard guard(mutex);
    api_reply = next_api;
    web_reply = next_web;
  }

  // `owner` is taken so /_fake/reset goes through FakeSofascore::reset, which resets both hosts
  // and the shared log under the lock, whichever listener receives it.
  void routes(Listener& l, SofascoreHost host, FakeSofascore& owner) {
    l.server.set_tcp_nodelay(true);
    l.server.Get(kLivePath, [this, host](const httplib::Request& req, httplib::Response& res) {
      FakeSofascoreRequest r;
      r.host = host;
      r.method = req.method;
      r.path = req.path;
      r.query = joined_params(req.params);
      for (const auto& [key, value] : req.headers) r.headers.emplace(key, value);
      r.time = now_seconds();
      Reply reply;
      {
        std::lock_guard guard(mutex);
        log.add(std::move(r));
        // The reply is copied while the lock is held and sent after it is released, so a
        // concurrent set_reply cannot change it halfway through.
        reply = reply_of(host);
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json; charset=utf-8");
    });
    l.server.Put("/_fake/scenario",
                 scenario_route([this](const std::string& body) { apply_scenario(body); }));
    l.server.Get("/_fake/requests", requests_route(log, [](const FakeSofascoreRequest& r) {
                   nlohmann::json headers = nlohmann::json::object();
                   // Repeated header names collapse to the last value sent, because the multimap
                   // yields equal keys in insertion order and each assignment overwrites the one
                   // before.
                   for (const auto& [key, value] : r.headers) headers[key] = value;
                   return nlohmann::json{
                       {"host", host_name(r.host)}, {"method", r.method}, {"path", r.path},
                       {"query", r.query},          {"headers", headers}, {"time", r.time}};
                 }));
    l.server.Post("/_fake/reset", [&owner](const httplib::Request&, httplib::Response& res) {
      owner.reset();
      reply_ok(res);
    });
    // Only 404 gets a JSON body; other error statuses keep httplib's default content.
    l.server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.status == 404)
        res.set_content(R"({"error": {"code": 404, "message": "Not Found"}})", "application/json");
    });
  }
};

FakeSofascore::FakeSofascore(int api_port, int web_port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.routes(s.api, SofascoreHost::kApi, *this);
  s.routes(s.web, SofascoreHost::kWeb, *this);
  s.api.port = serve_on_loopback(s.api.server, s.api.thread, api_port, "fake SofaScore API");
  try {
    s.web.port = serve_on_loopback(s.web.server, s.web.thread, web_port, "fake SofaScore web");
  } catch (...) {
    stop_serving(s.api.server, s.api.thread);
    throw;
  }
}

FakeSofascore::~FakeSofascore() {
  stop_serving(impl_->api.server, impl_->api.thread);
  stop_serving(impl_->web.server, impl_->web.thread);
}

int FakeSofascore::port(SofascoreHost host) const {
  return host == SofascoreHost::kApi ? impl_->api.port : impl_->web.port;
}

std::string FakeSofascore::api_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->api.port);
}

std::string FakeSofascore::web_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->web.port);
}

void FakeSofascore::set_reply(SofascoreHost host, int status, std::string body) {
  std::lock_guard guard(impl_->mutex);
  impl_->reply_of(host) = Reply{status, std::move(body)};
}

void FakeSofascore::set_scenario(const std::string& scenario_json) {
  impl_->apply_scenario(scenario_json);
}

void FakeSofascore::reset() {
  std::lock_guard guard(impl_->mutex);
  impl_->api_reply = kNoEvents;
  impl_->web_reply = kNoEvents;
  impl_->log.clear();
}

std::vector<FakeSofascoreRequest> FakeSofascore::requests() const { return impl_->log.snapshot(); }

// Counts only the requests received by the listener for `host`; requests() returns both hosts
// mixed.
int FakeSofascore::request_count(SofascoreHost host) const {
  return impl_->log.count_if([host](const FakeSofascoreRequest& r) { return r.host == host; });
}

// Leaves the scripted replies in place, unlike reset.
void FakeSofascore::clear_requests() { impl_->log.clear(); }

}  // namespace quorvane::testing
