// The body of GET /trades, kept until the closed trades may have changed: the
// page asks for the newest 500 at every poll, and each read opens the signal
// database (its schema parsed again) and writes the reply's text anew.
// A body is kept with the limit, the stamp it was read under
// (Veltrix::closed_trades_stamp, taken before the read: a close written since
// changes it) and the database file as it was then (its path, device, inode,
// size and modification time: a file replaced, rewritten or checkpointed is
// read again). While the file is missing every GET reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvane::control {

class ClosedTradesCache {
 public:
  // The kept body when it was read under the same key, else `read()`'s, kept
  // for this key. A read that throws keeps nothing. Thread-safe; reads run
  // outside the lock.
  std::string body(const std::string& db_path, int limit, std::uint64_t stamp,
                   const std::function<std::string()>& read);

 private:
  struct Key {
    std::string db_path;
    int limit = 0;
    std::uint64_t stamp = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Key&) const = default;
  };

  std::mutex mutex_;
  Key key_;
  std::shared_ptr<const std::string> body_;
};

}  // namespace quorvane::control
