/*
 * Takes an exclusive, non-blocking flock on the lock file in the constructor and releases it by
 * closing the descriptor in the destructor.
 */
#include "engine/files/engine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane {

std::filesystem::path engine_lock_path(const std::string& state_json_path) {
  // Unlike the files in engine_files, this path is not made absolute.
  return std::filesystem::path(state_json_path + ".lock");
}

EngineLock::EngineLock(const std::string& state_json_path)
    : path_(engine_lock_path(state_json_path)) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("could not open the lock file " + path_.string() + ": " +
                             std::strerror(errno) +
                             " (check that the state file's folder exists and is writable)");
  }
  // A signal interruption retries the flock; any other failure gives up at once.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK)
      throw EngineLockBusy("Another engine is already using " + state_json_path);
    throw std::runtime_error("could not lock " + path_.string() + ": " + std::strerror(error));
  }
}

EngineLock::~EngineLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvane
