// A stand-in for Pushover's message API on a loopback port chosen at run
// time: POST /1/messages.json with a URL-encoded form, answered as the
// service answers (JSON with "status" and "request", X-Limit-App-* headers)
// or as scripted: refusals, 429, a body that is not JSON, a stall. Every
// message is recorded with its form fields in the order sent. All setters are
// thread-safe and may be called while requests are served.
//
// Test-only control paths (never recorded):
//   PUT  /_fake/scenario   replace the scenario (JSON form in README.md); 400 when malformed
//   GET  /_fake/requests   {"requests": [FakePushoverRequest as JSON, ...]}
//   POST /_fake/release    end every stall now
//   POST /_fake/reset      empty scenario and request log
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// One message as received.
struct FakePushoverRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;                                         // as received
  std::vector<std::pair<std::string, std::string>> fields;  // decoded, in the order sent
  double unix_time = 0.0;                                   // wall clock at receipt
  int status = 0;                                           // the status answered (or to be)
  std::string request_id;                                   // the "request" of the reply

  // First value of a field, or nothing.
  std::optional<std::string> field(const std::string& name) const;
  // The field names in the order sent.
  std::vector<std::string> field_names() const;
};

struct FakePushoverReply {
  enum class Kind {
    kAccept,       // 200 {"status":1,"request":"<uuid>"}
    kReject,       // `status` (default 400) {"errors":[...],"status":0,"request":"<uuid>"}
    kRateLimited,  // 429 {"errors":[...],"status":0,...}, X-Limit-App-Remaining 0
    kNotJson,      // `status` (default 200) with `body_text`, text/html
    kStall,        // holds the reply `seconds` (0: until released or the fake ends), then accepts
  };
  Kind kind = Kind::kAccept;
  int status = 0;                   // 0: the kind's usual status
  std::vector<std::string> errors;  // kReject, kRateLimited; a usual sentence when empty
  std::string body_text;            // kNotJson; an HTML page when empty
  double seconds = 0.0;             // kStall

  static FakePushoverReply accept() { return {}; }
  static FakePushoverReply reject(int status, std::vector<std::string> errors) {
    FakePushoverReply r;
    r.kind = Kind::kReject;
    r.status = status;
    r.errors = std::move(errors);
    return r;
  }
  static FakePushoverReply rate_limited() {
    FakePushoverReply r;
    r.kind = Kind::kRateLimited;
    return r;
  }
  static FakePushoverReply not_json(int status = 200, std::string body_text = "") {
    FakePushoverReply r;
    r.kind = Kind::kNotJson;
    r.status = status;
    r.body_text = std::move(body_text);
    return r;
  }
  // 0 seconds: until released or the fake ends.
  static FakePushoverReply stall(double seconds = 0.0) {
    FakePushoverReply r;
    r.kind = Kind::kStall;
    r.seconds = seconds;
    return r;
  }
};

class FakePushover {
 public:
  // Serves on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot bind.
  explicit FakePushover(int port = 0);
  ~FakePushover();  // ends every stall first
  FakePushover(const FakePushover&) = delete;
  FakePushover& operator=(const FakePushover&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  // base_url() + "/1/messages.json": the value for QUORVANE_PUSHOVER_URL.
  std::string messages_url() const;

  // How every message is answered from now (default: accepted).
  void set_reply(FakePushoverReply reply);
  // Answers the next messages with `replies`, one each in order, before the
  // reply of set_reply.
  void queue_replies(std::vector<FakePushoverReply> replies);
  // When set, a message with another token or user key is refused with 400
  // as the service refuses it ("application token is invalid", ...). Without
  // them, only a missing token, user or message is refused.
  void expect_keys(std::string token, std::string user);

  // Replaces the whole scenario with its JSON form; throws std::invalid_argument.
  void set_scenario(const std::string& scenario_json);
  // Ends every stall now (the stalled messages are then accepted).
  void release_stalls();
  // Messages held by a stall at this moment.
  int stalled_count() const;
  // Empties the scenario and the request log.
  void reset();

  std::vector<FakePushoverRequest> requests() const;
  int request_count() const;
  void clear_requests();
  // Waits until `count` messages arrived in all; false on time-out.
  bool wait_for_requests(int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testing
