// The log of the requests a fake received, in order of arrival. Serving
// threads add to it and amend what they added (a status known only once the
// reply is out); tests read it, count it, clear it and wait on it.
//
// Thread-safe: each call sees the log as one moment left it. Predicates and
// amendments run with the log locked, so they must not call back into it.
// A fake that keeps other state beside the log calls the log with its own
// lock held where the two must change together (a reset that empties both);
// the log's lock is always the inner one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane::testing {

template <class Entry>
class RequestLog {
 public:
  // Names one added entry; 0 names none.
  using Id = std::uint64_t;

  // Appends `entry` and wakes the waiters; returns the id to amend it by.
  Id add(Entry entry) {
    std::lock_guard guard(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
    return first_id_ + entries_.size() - 1;
  }

  // Calls `change(entry)` on the entry `id` names; false when it is no longer
  // logged (a clear came between).
  template <class Change>
  bool amend(Id id, Change&& change) {
    std::lock_guard guard(mutex_);
    if (id < first_id_ || id - first_id_ >= entries_.size()) return false;
    change(entries_[id - first_id_]);
    changed_.notify_all();
    return true;
  }

  std::vector<Entry> snapshot() const {
    std::lock_guard guard(mutex_);
    return entries_;
  }

  // The entries for which `match(entry)` holds, in order.
  template <class Match>
  std::vector<Entry> select(Match&& match) const {
    std::lock_guard guard(mutex_);
    std::vector<Entry> out;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(out), match);
    return out;
  }

  int count() const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(entries_.size());
  }

  template <class Match>
  int count_if(Match&& match) const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), match));
  }

  // Forgets every entry; ids handed out before name nothing from here on.
  void clear() {
    std::lock_guard guard(mutex_);
    first_id_ += entries_.size();
    entries_.clear();
    changed_.notify_all();
  }

  // Waits until `holds(entries)` is true; false when `timeout` passes first.
  template <class Holds>
  bool wait_until(Holds&& holds, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return holds(std::as_const(entries_)); });
  }

  // Waits until `count` entries are logged.
  bool wait_for(int count, std::chrono::milliseconds timeout) const {
    return wait_until(
        [count](const std::vector<Entry>& entries) {
          return static_cast<int>(entries.size()) >= count;
        },
        timeout);
  }

  // Waits until `count` logged entries match.
  template <class Match>
  bool wait_for(int count, Match&& match, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::vector<Entry>& entries) {
          return std::count_if(entries.begin(), entries.end(), match) >= count;
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
  Id first_id_ = 1;  // the id of entries_[0]
};

}  // namespace quorvane::testing
