/*
 * Polls a predicate every 50 ms until it holds or the deadline passes, then checks it once more.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace quorvane::testing {

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return ok();
}

}  // namespace quorvane::testing
