// Waiting for a condition in tests without fixed sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace quorvane::testing {

// Polls `ok` every 50 ms until it holds or `limit` passes (generous for loaded
// machines); returns its last answer.
bool eventually(const std::function<bool()>& ok,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorvane::testing
