/*
 * Carries out the staged replacement the header declares. The constructor writes and flushes path
 * + ".tmp" at once, then records either a pending rename or the error text. commit() renames the
 * file over the target, and the destructor deletes a temporary still pending. write_error_ is set
 * only by a failed write and pending_ only by a successful one, so commit() without a staged file
 * returns the stored error.
 */
#include "desktop/base/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/base/os_error.h"
#include "engine/base/os/write_all.h"

namespace marrowind {
namespace {

// 0 or errno of the first step that failed.
int write_temporary(const std::filesystem::path& temporary, std::string_view bytes) {
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = quorvane::os::write_all(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // A close interrupted by a signal is not counted as a failure, and an error from the write or
  // fsync is kept over one from close.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

StagedReplacement::StagedReplacement(std::filesystem::path path, std::string_view bytes)
    : path_(std::move(path)), temporary_(path_.string() + ".tmp") {
  if (const int error = write_temporary(temporary_, bytes); error != 0) {
    ::unlink(temporary_.c_str());
    write_error_ = os_error_text(error);
  } else {
    pending_ = true;
  }
}

StagedReplacement::~StagedReplacement() {
  if (pending_) ::unlink(temporary_.c_str());
}

std::optional<std::string> StagedReplacement::commit() {
  // A second commit also lands here and returns write_error_, which is empty after a successful
  // write, so it reports success again.
  if (!pending_) return write_error_;
  pending_ = false;
  if (::rename(temporary_.c_str(), path_.c_str()) == 0) return std::nullopt;
  const int error = errno;
  ::unlink(temporary_.c_str());
  return os_error_text(error);
}

std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  return StagedReplacement(path, bytes).commit();
}

}  // namespace marrowind
