#include "tests/fakes/fake_espn.h"

#include <httplib.h>

#include <map>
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

}  // namespace

std::optional<std::string> FakeEspnRequest::header(const std::string& name) const {
  const std::string wanted = to_lower(name);
  for (const auto& [key, value] : headers)
    if (to_lower(key) == wanted) return value;
  return std::nullopt;
}

struct FakeEspn::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  Reply fallback;
  std::vector<FakeEspnRequest> log;

  void apply_scenario(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    std::map<std::string, Reply> next;
    Reply next_default;
    try {
      if (doc.contains("replies")) {
        const auto& replies_json = doc.at("replies");
        if (!replies_json.is_object()) throw std::invalid_argument("\"replies\" must be an object");
        for (auto it = replies_json.begin(); it != replies_json.end(); ++it)
          next[it.key()] = reply_from_json(it.value());
      }
      if (doc.contains("default")) next_default = reply_from_json(doc.at("default"));
    } catch (const nlohmann::json::exception& e) {
      throw std::invalid_argument(e.what());
    }
    std::lock_guard guard(mutex);
    replies = std::move(next);
    fallback = next_default;
  }
};

FakeEspn::FakeEspn(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);

  s.server.Get(R"(/apis/site/v2/sports/(.+))",
               [&s](const httplib::Request& req, httplib::Response& res) {
                 const std::string path = req.matches[1];
                 std::string query;
                 for (const auto& [key, value] : req.params) {
                   if (!query.empty()) query += '&';
                   query += key + "=" + value;
                 }
                 FakeEspnRequest logged{req.method, path, query, now_seconds(), {}};
                 for (const auto& [key, value] : req.headers) logged.headers.emplace(key, value);
                 Reply reply;
                 {
                   std::lock_guard guard(s.mutex);
                   s.log.push_back(std::move(logged));
                   auto it = s.replies.find(path);
                   reply = it != s.replies.end() ? it->second : s.fallback;
                 }
                 res.status = reply.status;
                 // Uncompressed, like the exchange fake: see fake_exchange.cpp.
                 res.set_content(reply.body, "application/json; charset=utf-8");
               });

  s.server.Put("/_fake/scenario",
               scenario_route([&s](const std::string& body) { s.apply_scenario(body); }));

  s.server.Get("/_fake/requests", [&s](const httplib::Request&, httplib::Response& res) {
    nlohmann::json list = nlohmann::json::array();
    {
      std::lock_guard guard(s.mutex);
      for (const FakeEspnRequest& r : s.log) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [key, value] : r.headers) headers[key] = value;
        list.push_back({{"method", r.method},
                        {"path", r.path},
                        {"query", r.query},
                        {"headers", headers},
                        {"time", r.time}});
      }
    }
    res.set_content(nlohmann::json{{"requests", list}}.dump(), "application/json");
  });

  s.server.Post("/_fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    reply_ok(res);
  });

  s.port = serve_on_loopback(s.server, s.thread, port, "fake ESPN");
}

FakeEspn::~FakeEspn() { stop_serving(impl_->server, impl_->thread); }

int FakeEspn::port() const { return impl_->port; }

std::string FakeEspn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/apis/site/v2/sports";
}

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
  impl_->fallback = Reply{};
  impl_->log.clear();
}

std::vector<FakeEspnRequest> FakeEspn::requests() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->log;
}

int FakeEspn::request_count(const std::string& path) const {
  std::lock_guard guard(impl_->mutex);
  int n = 0;
  for (const FakeEspnRequest& r : impl_->log)
    if (r.path == path) ++n;
  return n;
}

void FakeEspn::clear_requests() {
  std::lock_guard guard(impl_->mutex);
  impl_->log.clear();
}

}  // namespace quorvane::testing
