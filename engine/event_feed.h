// The engine's event feed: the last 200 event records, appended from the loop
// and from request threads, read by the state file, the control interface and
// push notifications.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/json.h"

namespace quorvane {

// Hands an event to the push sender; may throw, the feed contains it.
using PushDispatch =
    std::function<void(const std::string& kind, const std::string& text, const Json& extra)>;

// Decides, per call, whether a kind is pushed (pushover_enabled and pushover_events).
using PushFilter = std::function<bool(const std::string& kind)>;

class EventFeed {
 public:
  static constexpr std::size_t kCapacity = 200;

  void set_push(PushFilter filter, PushDispatch dispatch);

  // Records {ts, kind, text, ...extra} and pushes it when the filter says so.
  // A failing push logs "[push] dispatch failed: {e}" and is never rethrown.
  void push(const std::string& kind, const std::string& text, const Json& extra = Json::object());

  // The two halves of push(), for the shutdown: the record goes into the final
  // state file, the (slow) push only after it is written.
  void record(const std::string& kind, const std::string& text, const Json& extra = Json::object());
  void send_push(const std::string& kind, const std::string& text,
                 const Json& extra = Json::object());

  // Oldest first; at most `last` of the newest records when given.
  std::vector<Json> snapshot(std::size_t last = kCapacity) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Json> events_;
  PushFilter filter_;
  PushDispatch dispatch_;
};

}  // namespace quorvane
