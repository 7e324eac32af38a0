/*
 * Reads the end of a log file through one descriptor. read_log_tail sizes a byte window from the
 * line count, read_from pulls bytes from the window's start to the end of the file or the overall
 * limit, and last_lines keeps the newest non-blank lines of the decoded text.
 */
#include "engine/control/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>

#include "engine/base/text.h"

namespace quorvane::control {

namespace {

constexpr std::uint64_t kChunk = 256 * 1024;

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Bytes from `offset` to the end of the file, at most `limit`; `expected` is
// how many the file's size promised.
std::string read_from(int fd, std::uint64_t offset, std::uint64_t expected, std::uint64_t limit) {
  std::string data;
  data.reserve(static_cast<std::size_t>(std::min(expected + kChunk, limit)));
  while (data.size() < limit) {
    const std::uint64_t still_expected = expected > data.size() ? expected - data.size() : 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min(limit - data.size(), std::max(still_expected, kChunk)));
    const std::size_t at = data.size();
    data.resize(at + want);
    const ssize_t n = ::pread(fd, data.data() + at, want, static_cast<off_t>(offset + at));
    // The buffer is trimmed to what was really read before any error check, so a failed or
    // interrupted read leaves no unfilled bytes.
    data.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw LogReadError(std::strerror(errno));
    if (n == 0) break;  // the end of the file
  }
  return data;
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
  });
}

// The last `max_lines` non-blank lines of `text`, split at "\n", "\r\n" and "\r".
std::vector<std::string> last_lines(std::string_view text, std::size_t max_lines) {
  std::deque<std::string_view> kept;
  std::size_t start = 0;
  const auto keep = [&](std::size_t end) {
    // The views point into `text`, which must outlive them; they become strings only when the
    // result is built.
    const std::string_view line = text.substr(start, end - start);
    if (blank(line)) return;
    kept.push_back(line);
    if (kept.size() > max_lines) kept.pop_front();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    keep(i);
    // A "\r\n" pair counts as one break; consecutive breaks make empty lines, which blank() drops.
    // Example: "a\r\n\r\nb" yields ["a", "b"].
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) keep(text.size());
  return {kept.begin(), kept.end()};
}

}  // namespace

LogTail read_log_tail(const std::filesystem::path& path, std::size_t max_lines) {
  LogTail tail;
  tail.path = path.string();
  OpenFile file(path);
  struct stat st {};
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) return tail;
  tail.available = true;
  tail.size = static_cast<std::uint64_t>(st.st_size);

  // Example: 100 lines give a 40,000-byte window, so a 1,000,000-byte file is cut and read from
  // offset 960,000.
  const std::uint64_t window = std::min<std::uint64_t>(max_lines * kLogBytesPerLine, kLogReadLimit);
  const bool cut = tail.size > window;
  const std::uint64_t start = cut ? tail.size - window : 0;
  // Bytes appended meanwhile are read too, up to the limit.
  std::string data = read_from(file.fd(), start, tail.size - start, kLogReadLimit);

  std::string_view text = data;
  if (cut) {
    // Only a "\n" ends the dropped part; a window with no newline at all yields no lines.
    const std::size_t line_break = text.find('\n');
    text = line_break == std::string_view::npos ? std::string_view() : text.substr(line_break + 1);
  }
  const std::string decoded = utf8_replacing_each_cut_sequence(text);
  tail.lines = last_lines(decoded, max_lines);
  return tail;
}

}  // namespace quorvane::control
