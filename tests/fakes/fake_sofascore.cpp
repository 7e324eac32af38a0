#include "tests/fakes/fake_sofascore.h"

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engine/base/clock.h"
#include "engine/base/text.h"
#include "tests/fakes/fake_http.h"

namespace quorvane::testing {

namespace {

struct Reply {
  int status = 200;
  std::string body = R"({"events": []})";
};

Reply reply_from_json(const nlohmann::json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a reply must be a JSON object");
  Reply r;
  r.status = entry.value("status", 200);
  if (entry.contains("body_text")) {
    r.body = entry.at("body_text").get<std::string>();
  } else if (entry.contains("body")) {
    r.body = entry.at("body").dump();
  }
  return r;
}

const char* host_name(SofascoreHost host) { return host == SofascoreHost::kApi ? "api" : "web"; }

}  // namespace

std::optional<std::string> FakeSofascoreRequest::header(const std::string& name) const {
  const std::string wanted = to_lower(name);
  for (const auto& [key, value] : headers)
    if (to_lower(key) == wanted) return value;
  return std::nullopt;
}

struct FakeSofascore::Impl {
  struct Listener {
    httplib::Server server;
    std::thread thread;
    int port = 0;
  };
  Listener api, web;

  mutable std::mutex mutex;
  Reply api_reply, web_reply;
  std::vector<FakeSofascoreRequest> log;

  Reply& reply_of(SofascoreHost host) {
    return host == SofascoreHost::kApi ? api_reply : web_reply;
  }

  void apply_scenario(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    Reply next_api, next_web;
    try {
      if (doc.contains("api")) next_api = reply_from_json(doc.at("api"));
      if (doc.contains("web")) next_web = reply_from_json(doc.at("web"));
    } catch (const nlohmann::json::exception& e) {
      throw std::invalid_argument(e.what());
    }
    std::lock_guard guard(mutex);
    api_reply = next_api;
    web_reply = next_web;
  }

  void routes(Listener& l, SofascoreHost host, FakeSofascore& owner) {
    l.server.set_tcp_nodelay(true);
    l.server.Get(kLivePath, [this, host](const httplib::Request& req, httplib::Response& res) {
      FakeSofascoreRequest r;
      r.host = host;
      r.method = req.method;
      r.path = req.path;
      for (const auto& [key, value] : req.params) {
        if (!r.query.empty()) r.query += '&';
        r.query += key + "=" + value;
      }
      for (const auto& [key, value] : req.headers) r.headers.emplace(key, value);
      r.time = now_seconds();
      Reply reply;
      {
        std::lock_guard guard(mutex);
        log.push_back(std::move(r));
        reply = reply_of(host);
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json; charset=utf-8");
    });
    l.server.Put("/_fake/scenario",
                 scenario_route([this](const std::string& body) { apply_scenario(body); }));
    l.server.Get("/_fake/requests", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json list = nlohmann::json::array();
      {
        std::lock_guard guard(mutex);
        for (const FakeSofascoreRequest& r : log) {
          nlohmann::json headers = nlohmann::json::object();
          for (const auto& [key, value] : r.headers) headers[key] = value;
          list.push_back({{"host", host_name(r.host)},
                          {"method", r.method},
                          {"path", r.path},
                          {"query", r.query},
                          {"headers", headers},
                          {"time", r.time}});
        }
      }
      res.set_content(nlohmann::json{{"requests", list}}.dump(), "application/json");
    });
    l.server.Post("/_fake/reset", [&owner](const httplib::Request&, httplib::Response& res) {
      owner.reset();
      reply_ok(res);
    });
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
  impl_->api_reply = Reply{};
  impl_->web_reply = Reply{};
  impl_->log.clear();
}

std::vector<FakeSofascoreRequest> FakeSofascore::requests() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->log;
}

int FakeSofascore::request_count(SofascoreHost host) const {
  std::lock_guard guard(impl_->mutex);
  int n = 0;
  for (const FakeSofascoreRequest& r : impl_->log)
    if (r.host == host) ++n;
  return n;
}

void FakeSofascore::clear_requests() {
  std::lock_guard guard(impl_->mutex);
  impl_->log.clear();
}

}  // namespace quorvane::testing
