/*
 * Locks the data directory by opening it as a directory and taking a non-blocking exclusive flock
 * on that descriptor, retrying whenever a signal interrupts the call.
 */
#include "desktop/platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace marrowind {

InstanceLock lock_data_dir(const std::filesystem::path& data_dir) {
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return InstanceLock::kUnavailable;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return InstanceLock::kHeld;  // fd stays open: the lock lives with the process
  const int error = errno;
  ::close(fd);
  // Any failure other than the lock being held elsewhere counts as unavailable.
  return error == EWOULDBLOCK ? InstanceLock::kTaken : InstanceLock::kUnavailable;
}

}  // namespace marrowind
