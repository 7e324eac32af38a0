/*
 * Answers POST /1/messages.json after checking its token, user and message fields. The answer
 * comes from a queue of scripted replies or a standing reply, with limit headers added. Answering,
 * logging and any stall happen under one mutex. A stall waits on a condition variable until its
 * time runs out, release_stalls bumps a generation counter, or the destructor sets ending. Control
 * routes replace the scenario, list requests, release stalls and reset.
 */
#include "tests/fakes/fake_pushover.h"

#include <httplib.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engine/base/clock.h"
#include "engine/base/uuid.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/request_log.h"

namespace quorvane::testing {

namespace {

using json = nlohmann::ordered_json;
using Kind = FakePushoverReply::Kind;

// Reported in X-Limit-App-Limit; the remaining count is this minus the messages accepted since the
// last reset.
constexpr int kAppLimit = 10000;

// The start of next month (UTC), when the service resets an application's count.
long long next_month_start() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_mday = 1;
  utc.tm_hour = utc.tm_min = utc.tm_sec = 0;
  // In December tm_mon becomes 12, and timegm normalizes that to January of the next year.
  utc.tm_mon += 1;
  return static_cast<long long>(timegm(&utc));
}

Kind kind_from_text(const std::string& text) {
  if (text == "accept") return Kind::kAccept;
  if (text == "reject") return Kind::kReject;
  if (text == "rate_limited") return Kind::kRateLimited;
  if (text == "not_json") return Kind::kNotJson;
  if (text == "stall") return Kind::kStall;
  throw std::invalid_argument("unknown reply kind \"" + text + "\"");
}

// {"kind": "...", "status": N, "errors": [...], "body_text": "...", "seconds": N}
FakePushoverReply reply_from_json(const json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a reply must be an object");
  FakePushoverReply r;
  r.kind = kind_from_text(entry.value("kind", "accept"));
  // status 0 lets answer() pick the default status for the reply's kind.
  r.status = entry.value("status", 0);
  if (entry.contains("errors")) r.errors = entry.at("errors").get<std::vector<std::string>>();
  r.body_text = entry.value("body_text", "");
  r.seconds = entry.value("seconds", 0.0);
  return r;
}

json request_to_json(const FakePushoverRequest& r) {
  json fields = json::array();
  for (const auto& [name, value] : r.fields) fields.push_back(json::array({name, value}));
  return {{"method", r.method}, {"path", r.path},         {"content_type", r.content_type},
          {"body", r.body},     {"fields", fields},       {"time", r.unix_time},
          {"status", r.status}, {"request", r.request_id}};
}

// What one message is answered with.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int remaining = kAppLimit;
  double stall_seconds = -1.0;  // < 0: no stall; 0: until released
};

// The service's refusal; `field` names the form field at fault, as it does.
json refusal(const std::string& request_id, const std::vector<std::string>& errors,
             const std::string& field = "", const std::string& complaint = "") {
  // ordered_json keeps insertion order, so the faulty field comes first, then errors, status 0 and
  // the request id.
  json body = json::object();
  if (!field.empty()) body[field] = complaint;
  body["errors"] = errors;
  body["status"] = 0;
  body["request"] = request_id;
  return body;
}

}  // namespace

std::optional<std::string> FakePushoverRequest::field(const std::string& name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> FakePushoverRequest::field_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fields) names.push_back(entry.first);
  return names;
}

struct FakePushover::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stall_changed;
  FakePushoverReply reply;
  std::deque<FakePushoverReply> next;
  std::optional<std::pair<std::string, std::string>> expected_keys;
  RequestLog<FakePushoverRequest> log;
  // accepted counts accepted and stalled messages since the last reset and drives the remaining
  // count. stalled is the number of handlers held right now.
  int accepted = 0;
  int stalled = 0;
  // Raised by release_stalls. Each held handler waits for it to change from the value it saw on
  // entry.
  unsigned long release_generation = 0;
  bool ending = false;

  // The service's own checks, then the scripted reply (mutex held).
  Answer answer(const FakePushoverRequest& r) {
    Answer a;
    const std::string token = r.field("token").value_or("");
    const std::string user = r.field("user").value_or("");
    const std::string message = r.field("message").value_or("");
    const auto refused = [&](const json& body) {
      // Refusals report the remaining count unchanged, since they do not add to accepted.
      return Answer{400, body.dump(), "application/json", kAppLimit - accepted};
    };
    // Token, user and message are checked in that order before any scripted reply is taken, so a
    // refused message neither counts nor uses up a queued reply. Without expected keys, any
    // non-empty token and user pass.
    if (token.empty() || (expected_keys && token != expected_keys->first)) {
      return refused(refusal(r.request_id, {"application token is invalid"}, "token", "invalid"));
    }
    if (user.empty() || (expected_keys && user != expected_keys->second)) {
      return refused(refusal(r.request_id,
                             {"user identifier is not a valid user, group, or subscribed user key"},
                             "user", "invalid"));
    }
    if (message.empty()) {
      return refused(
          refusal(r.request_id, {"message cannot be blank"}, "message", "cannot be blank"));
    }

    FakePushoverReply scripted = reply;
    // A queued reply, when there is one, wins over the standing reply for one message.
    if (!next.empty()) {
      scripted = next.front();
      next.pop_front();
    }
    switch (scripted.kind) {
      case Kind::kStall:
        // A stall counts and answers as an accept once its hold ends. Seconds of 0 or less mean it
        // waits until released.
        a.stall_seconds = scripted.seconds > 0.0 ? scripted.seconds : 0.0;
        [[fallthrough]];
      case Kind::kAccept:
        accepted += 1;
        a.body = json{{"status", 1}, {"request", r.request_id}}.dump();
        break;
      case Kind::kReject:
        a.status = scripted.status > 0 ? scripted.status : 400;
        a.body = refusal(r.request_id, scripted.errors.empty()
                                           ? std::vector<std::string>{"message is invalid"}
                                           : scripted.errors)
                     .dump();
        break;
      case Kind::kRateLimited:
        a.status = scripted.status > 0 ? scripted.status : 429;
        a.body = refusal(r.request_id, scripted.errors.empty()
                                           ? std::vector<std::string>{"application is over its "
                                                                      "monthly message limit"}
                                           : scripted.errors)
                     .dump();
        // Returns early so remaining stays 0 instead of being recomputed from accepted.
        a.remaining = 0;
        return a;
      case Kind::kNotJson:
        a.status = scripted.status > 0 ? scripted.status : 200;
        a.body = scripted.body_text.empty()
                     ? "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>"
                     : scripted.body_text;
        a.content_type = "text/html";
        break;
    }
    // After 3 accepted messages since reset this is 10000 - 3 = 9997. Reject and not_json leave
    // accepted unchanged.
    a.remaining = kAppLimit - accepted;
    return a;
  }

  // Holds the caller until the stall ends (mutex held through `guard`).
  void hold(std::unique_lock<std::mutex>& guard, double seconds) {
    stalled += 1;
    // Only a release after this stall began frees it, because a later stall reads the raised
    // generation and keeps waiting. The wait gives up the mutex, so other requests and control
    // routes run meanwhile.
    const unsigned long generation = release_generation;
    const auto released = [&] { return ending || release_generation != generation; };
    if (seconds > 0.0) {
      // A timed stall ends on its own after `seconds`, even without a release.
      stall_changed.wait_for(guard, std::chrono::duration<double>(seconds), released);
    } else {
      stall_changed.wait(guard, released);
    }
    stalled -= 1;
  }

  void apply(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    // Absent keys fall back to defaults, so a scenario always replaces the reply, queue and keys
    // whole: {} makes every message an accept with no key check.
    FakePushoverReply next_reply;
    std::deque<FakePushoverReply> next_queue;
    std::optional<std::pair<std::string, std::string>> next_keys;
    try {
      if (doc.contains("reply")) next_reply = reply_from_json(doc.at("reply"));
      if (doc.contains("next")) {
        if (!doc.at("next").is_array()) throw std::invalid_argument("\"next\" must be a list");
        for (const json& entry : doc.at("next")) next_queue.push_back(reply_from_json(entry));
      }
      if (doc.contains("expect")) {
        const json& e = doc.at("expect");
        // An expect object lacking token or user throws a json error, which is rethrown as
        // invalid_argument and so answered with 400.
        next_keys =
            std::make_pair(e.at("token").get<std::string>(), e.at("user").get<std::string>());
      }
    } catch (const json::exception& e) {
      throw std::invalid_argument(e.what());
    }
    std::lock_guard guard(mutex);
    reply = next_reply;
    next = std::move(next_queue);
    expected_keys = next_keys;
  }
};

FakePushover::FakePushover(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);

  s.server.Post("/1/messages.json", [&s](const httplib::Request& req, httplib::Response& res) {
    FakePushoverRequest record;
    record.method = req.method;
    record.path = req.path;
    record.content_type = req.get_header_value("Content-Type");
    record.body = req.body;
    record.fields = split_url_encoded(req.body);
    record.unix_time = now_seconds();
    // Each message gets a fresh id, echoed in the body as "request".
    record.request_id = random_uuid_v4();
    Answer a;
    {
      std::unique_lock guard(s.mutex);
      a = s.answer(record);
      record.status = a.status;
      // The request is logged before hold(), so a test sees a stalled message in requests() while
      // its reply is held back.
      s.log.add(record);
      if (a.stall_seconds >= 0.0) s.hold(guard, a.stall_seconds);
    }
    res.status = a.status;
    res.set_header("X-Limit-App-Limit", std::to_string(kAppLimit));
    res.set_header("X-Limit-App-Remaining", std::to_string(a.remaining));
    // The reset time is the first second of next month in UTC, computed afresh for each reply.
    res.set_header("X-Limit-App-Reset", std::to_string(next_month_start()));
    res.set_content(a.body, a.content_type.c_str());
  });

  s.server.Put("/_fake/scenario", scenario_route([&s](const std::string& body) { s.apply(body); }));

  s.server.Get("/_fake/requests", requests_route(s.log, request_to_json));

  s.server.Post("/_fake/release", [this](const httplib::Request&, httplib::Response& res) {
    release_stalls();
    reply_ok(res);
  });

  s.server.Post("/_fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    reply_ok(res);
  });

  s.port = serve_on_loopback(s.server, s.thread, port, "fake Pushover");
}

FakePushover::~FakePushover() {
  {
    std::lock_guard guard(impl_->mutex);
    // ending is set and the waiters are woken before stop_serving, so held handlers return instead
    // of waiting for a release that may never come.
    impl_->ending = true;
  }
  impl_->stall_changed.notify_all();
  stop_serving(impl_->server, impl_->thread);
}

int FakePushover::port() const { return impl_->port; }

std::string FakePushover::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string FakePushover::messages_url() const { return base_url() + "/1/messages.json"; }

void FakePushover::set_reply(FakePushoverReply reply) {
  std::lock_guard guard(impl_->mutex);
  impl_->reply = std::move(reply);
}

void FakePushover::queue_replies(std::vector<FakePushoverReply> replies) {
  std::lock_guard guard(impl_->mutex);
  // Appends after any replies already queued.
  for (auto& r : replies) impl_->next.push_back(std::move(r));
}

void FakePushover::expect_keys(std::string token, std::string user) {
  std::lock_guard guard(impl_->mutex);
  impl_->expected_keys = std::make_pair(std::move(token), std::move(user));
}

void FakePushover::set_scenario(const std::string& scenario_json) { impl_->apply(scenario_json); }

void FakePushover::release_stalls() {
  {
    std::lock_guard guard(impl_->mutex);
    // The generation is raised under the lock and waiters are notified afterwards, which frees
    // every handler held at this moment.
    impl_->release_generation += 1;
  }
  impl_->stall_changed.notify_all();
}

int FakePushover::stalled_count() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->stalled;
}

void FakePushover::reset() {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->reply = {};
    impl_->next.clear();
    impl_->expected_keys.reset();
    impl_->log.clear();
    impl_->accepted = 0;
  }
  // Called after the lock is released because release_stalls takes the same non-recursive mutex.
  // It also frees every held message.
  release_stalls();
}

std::vector<FakePushoverRequest> FakePushover::requests() const { return impl_->log.snapshot(); }

int FakePushover::request_count() const { return impl_->log.count(); }

void FakePushover::clear_requests() { impl_->log.clear(); }

bool FakePushover::wait_for_requests(int count, std::chrono::milliseconds timeout) const {
  return impl_->log.wait_for(count, timeout);
}

}  // namespace quorvane::testing
