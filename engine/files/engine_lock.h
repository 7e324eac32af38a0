// The lock that keeps a second engine off the files of a running one: an
// exclusive flock on "<state file>.lock" beside the state file, held for the
// life of the process (the descriptor is close-on-exec, so child processes do
// not inherit it). The lock file itself stays in place; the kernel drops the
// lock when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvane {

// Another process holds the lock.
class EngineLockBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EngineLock {
 public:
  // Takes the lock for `state_json_path` without waiting. Throws EngineLockBusy
  // when another process holds it, std::runtime_error when the lock file
  // cannot be opened.
  explicit EngineLock(const std::string& state_json_path);
  ~EngineLock();
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// "<state file>.lock"
std::filesystem::path engine_lock_path(const std::string& state_json_path);

}  // namespace quorvane
