// A small pool of worker threads for the commands that must not hold the
// main thread (updates, server work). It lives as long as the process.
#pragma once

#include <functional>

namespace marrowind {

// Runs `work` on one of the pool's threads, in submission order per free
// worker.
void run_on_command_pool(std::function<void()> work);

}  // namespace marrowind
