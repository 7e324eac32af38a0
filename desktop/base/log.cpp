/*
 * Formats the clock and level outside the lock, then holds one process-wide mutex for a single
 * write and flush, so lines logged through it from different threads do not interleave.
 */
#include "desktop/base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace marrowind {

void write_log_line(std::string_view level, std::string_view text) {
  static std::mutex* mutex = new std::mutex();  // lives as long as any thread may log
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  const std::string line = fmt::format("{} [{}] {}\n", clock, level, text);
  std::lock_guard guard(*mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace marrowind
