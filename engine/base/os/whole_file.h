// Reading a whole file into memory, bounded: a file above the limit is refused
// by its size before it is read, or as soon as it grows past the limit while
// it is read.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace quorvane::os {

struct WholeFile {
  enum class Failure { kNone, kOpen, kStat, kRead, kTooLarge };

  Failure failure = Failure::kNone;
  int error = 0;            // kOpen, kStat, kRead: the errno
  std::uintmax_t size = 0;  // kTooLarge: the size found (the file's, or what was read by then)
  std::string bytes;        // the whole file, when nothing failed

  bool ok() const { return failure == Failure::kNone; }
  // There is no such file.
  bool missing() const { return failure == Failure::kOpen && error == ENOENT; }
};

// Reads all of `path` (again after an interrupted read), refusing a file larger
// than `max_bytes`.
WholeFile read_whole_file(const std::filesystem::path& path,
                          std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace quorvane::os
