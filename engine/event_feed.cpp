/*
 * Keeps a bounded, mutex-guarded list of event records and can forward each to a push callback.
 * push records first, then sends. record builds the JSON before taking the lock and trims to the
 * newest kCapacity; send_push copies the filter and dispatch under the lock and calls them outside
 * it.
 */
#include "engine/event_feed.h"

#include "engine/base/clock.h"
#include "engine/base/log.h"

namespace quorvane {

void EventFeed::set_push(PushFilter filter, PushDispatch dispatch) {
  std::lock_guard guard(mutex_);
  filter_ = std::move(filter);
  dispatch_ = std::move(dispatch);
}

void EventFeed::push(const std::string& kind, const std::string& text, const Json& extra) {
  record(kind, text, extra);
  send_push(kind, text, extra);
}

void EventFeed::record(const std::string& kind, const std::string& text, const Json& extra) {
  Json record = Json::object();
  record["ts"] = now_seconds();
  record["kind"] = kind;
  record["text"] = text;
  if (extra.is_object()) {
    // Extra keys are written last, so a key named ts, kind or text replaces the field set above.
    for (const auto& [key, value] : extra.items()) record[key] = value;
  }
  std::lock_guard guard(mutex_);
  events_.push_back(std::move(record));
  if (events_.size() > kCapacity) events_.erase(events_.begin(), events_.end() - kCapacity);
}

void EventFeed::send_push(const std::string& kind, const std::string& text, const Json& extra) {
  PushFilter filter;
  PushDispatch dispatch;
  {
    std::lock_guard guard(mutex_);
    filter = filter_;
    dispatch = dispatch_;
  }
  // The copies let a slow or throwing dispatch run without holding mutex_, so record and snapshot
  // do not wait on it.
  if (!dispatch || !filter || !filter(kind)) return;
  try {
    dispatch(kind, text, extra);
  } catch (const std::exception& e) {
    log_main().warn("[push] dispatch failed: {}", e.what());
  }
}

std::vector<Json> EventFeed::snapshot(std::size_t last) const {
  std::lock_guard guard(mutex_);
  // With 250 events and last 50, from is 200; a last above the size returns every record.
  const std::size_t from = events_.size() > last ? events_.size() - last : 0;
  return {events_.begin() + static_cast<long>(from), events_.end()};
}

std::size_t EventFeed::size() const {
  std::lock_guard guard(mutex_);
  return events_.size();
}

}  // namespace quorvane
