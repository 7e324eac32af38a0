// The application's one piece of shared state: the data directory and the
// two engine slots behind one mutex. The mutex is poisoned when an exception
// escapes while it is held; the stop operations and the running test go on
// using the slots, everything else ends the process (the slots may be in a
// state no one can reason about).
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>

#include "desktop/account/engine_mode.h"
#include "desktop/base/child_process.h"

namespace marrowind {

struct EngineSlots {
  std::array<std::unique_ptr<ChildProcess>, 2> slot;  // [0] simulation, [1] live

  std::unique_ptr<ChildProcess>& operator[](EngineMode mode) { return slot[slot_index(mode)]; }
};

class SlotsGuard;

class SlotsMutex {
 public:
  bool poisoned() const;

  // Commands, the start-up task, ensure_engines_running: a poisoned mutex
  // ends the process.
  SlotsGuard lock();
  // Stop operations and the running test: the slots are used anyway.
  SlotsGuard lock_even_if_poisoned();

 private:
  friend class SlotsGuard;
  mutable std::mutex mutex_;
  EngineSlots slots_;
  bool poisoned_ = false;  // written and read under mutex_
};

// Holds the slots mutex; marks it poisoned when destroyed by an exception.
class SlotsGuard {
 public:
  SlotsGuard(SlotsGuard&& other) noexcept;
  ~SlotsGuard();
  SlotsGuard(const SlotsGuard&) = delete;
  SlotsGuard& operator=(const SlotsGuard&) = delete;

  EngineSlots& slots() { return owner_->slots_; }

 private:
  friend class SlotsMutex;
  SlotsGuard(SlotsMutex& owner, std::unique_lock<std::mutex> lock);
  SlotsMutex* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

struct AppState {
  explicit AppState(std::filesystem::path dir) : data_dir(std::move(dir)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path data_dir;
  SlotsMutex engine_slots;
};

// Prints what went wrong and ends the process at once.
[[noreturn]] void fatal_internal_error(const char* what);

}  // namespace marrowind
