/*
 * Caches one response body keyed by path, limit, stamp and the database file's device, inode, size
 * and modification time in nanoseconds, so a replaced or rewritten file misses.
 */
#include "engine/control/closed_trades_cache.h"

#include <sys/stat.h>

#include <utility>

namespace quorvane::control {

std::string ClosedTradesCache::body(const std::string& db_path, int limit, std::uint64_t stamp,
                                    const std::function<std::string()>& read) {
  struct stat file {};
  // When stat fails the body is read fresh and nothing is cached.
  if (::stat(db_path.c_str(), &file) != 0) return read();
  const Key key{.db_path = db_path,
                .limit = limit,
                .stamp = stamp,
                .device = file.st_dev,
                .inode = file.st_ino,
                .size = file.st_size,
                .modified_ns = static_cast<std::int64_t>(file.st_mtim.tv_sec) * 1'000'000'000 +
                               file.st_mtim.tv_nsec};
  {
    std::lock_guard guard(mutex_);
    if (body_ && key_ == key) return *body_;
  }
  // read runs outside the lock, so concurrent misses may each read; the last to finish is kept.
  auto text = std::make_shared<const std::string>(read());
  std::lock_guard guard(mutex_);
  key_ = key;
  body_ = std::move(text);
  return *body_;
}

}  // namespace quorvane::control
