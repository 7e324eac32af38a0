/*
 * Opens the file, checks its reported size against the limit, then reads 64 KiB chunks until end
 * of file; each failure returns at once with its kind and either errno or the size found, and
 * leaves bytes empty.
 */
#include "engine/base/os/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/os/unique_fd.h"

namespace quorvane::os {

WholeFile read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  WholeFile out;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    out.failure = WholeFile::Failure::kOpen;
    out.error = errno;
    return out;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    out.failure = WholeFile::Failure::kStat;
    out.error = errno;
    return out;
  }
  // A negative st_size counts as zero; the size only presizes the buffer, so the loop still reads
  // whatever the file holds.
  const auto expected = static_cast<std::uintmax_t>(info.st_size > 0 ? info.st_size : 0);
  if (expected > max_bytes) {
    out.failure = WholeFile::Failure::kTooLarge;
    out.size = expected;
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(expected));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failure = WholeFile::Failure::kRead;
      out.error = errno;
      // Partial bytes are dropped so a failed result never carries part of the file.
      out.bytes.clear();
      return out;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
    if (out.bytes.size() > max_bytes) {  // grew while it was read
      out.failure = WholeFile::Failure::kTooLarge;
      out.size = out.bytes.size();
      out.bytes.clear();
      return out;
    }
  }
  return out;
}

}  // namespace quorvane::os
