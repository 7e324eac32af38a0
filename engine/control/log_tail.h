// The tail of the engine's log file (its standard output and error, sent
// there by whoever started it): the last lines, read from one open of the
// file so a log that is rotated or truncated meanwhile reads what is there.
// About 400 bytes are read per wanted line, never more than 4,000,000 bytes
// in all, however large the file is or grows while it is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::control {

inline constexpr std::uint64_t kLogBytesPerLine = 400;
inline constexpr std::uint64_t kLogReadLimit = 4'000'000;

struct LogTail {
  std::string path;
  std::uint64_t size = 0;  // the file's size when the read began
  std::vector<std::string> lines;
  bool available = false;  // the file could be examined
};

// A failure while reading a file that could be opened; what() is the reason.
class LogReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The last `max_lines` non-blank lines, oldest first, decoded as UTF-8 with
// invalid bytes replaced. When the file is larger than the window
// (max_lines x 400 bytes, at most 4,000,000), reading starts at the window
// and its first, usually cut, line is dropped. A file that cannot be opened
// or examined gives `available` false; a read failure throws LogReadError.
LogTail read_log_tail(const std::filesystem::path& path, std::size_t max_lines);

}  // namespace quorvane::control
