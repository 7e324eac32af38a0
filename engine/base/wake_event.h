// A settable wake-up flag the main loop waits on (the scan-now event).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvane {

class WakeEvent {
 public:
  void set() {
    {
      std::lock_guard guard(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard guard(mutex_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard guard(mutex_);
    return set_;
  }
  // Waits until set or `seconds` passed; true when set. Does not clear.
  bool wait_for(double seconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace quorvane
