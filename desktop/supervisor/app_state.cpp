/*
 * Implements the poisoning slots mutex. Each SlotsGuard records the uncaught-exception count when
 * it takes the lock and, when destroyed with a larger count, marks the mutex poisoned; lock() then
 * ends the process, while lock_even_if_poisoned still hands out the slots.
 */
#include "desktop/supervisor/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace marrowind {

bool SlotsMutex::poisoned() const {
  std::lock_guard guard(mutex_);
  return poisoned_;
}

SlotsGuard SlotsMutex::lock() {
  std::unique_lock lock(mutex_);
  // Read with the mutex held, so it sees the flag the last holder's guard wrote.
  if (poisoned_) {
    fatal_internal_error(
        "internal error: the engine slots were left half-changed by an earlier failure; restart "
        "Marrowind");
  }
  return SlotsGuard(*this, std::move(lock));
}

SlotsGuard SlotsMutex::lock_even_if_poisoned() {
  return SlotsGuard(*this, std::unique_lock(mutex_));
}

SlotsGuard::SlotsGuard(SlotsMutex& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

SlotsGuard::SlotsGuard(SlotsGuard&& other) noexcept
    : owner_(other.owner_),
      lock_(std::move(other.lock_)),
      exceptions_at_start_(other.exceptions_at_start_) {}

SlotsGuard::~SlotsGuard() {
  // A moved-from guard no longer owns the lock and never poisons; the flag is written while lock_
  // still holds the mutex, because members are destroyed only after this body.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
    owner_->poisoned_ = true;
  }
}

void fatal_internal_error(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  // _Exit skips atexit handlers and destructors, so nothing runs after the message; the process
  // status is 70.
  std::_Exit(70);
}

}  // namespace marrowind
