/*
 * Replaces a file by writing a temporary file beside it, syncing and closing that file, then
 * renaming it over the target, so readers see either the old or the new whole text. Both entry
 * points first lock the per-path mutex from writer_mutex_for for the entire write, then hand the
 * descriptor to TempFile. TempFile's destructor closes the descriptor and unlinks the temporary
 * file unless publish_as has renamed it. Each failure throws through fail, with the path and the
 * strerror text.
 */
#include "engine/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// One mutex per target path for the life of the process (few distinct files).
std::mutex& writer_mutex_for(const fs::path& target) {
  // Entries are never removed, so the returned references stay valid; table_mutex guards only the
  // lookup, not the write.
  static std::mutex table_mutex;
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  // Relative and absolute spellings of one path map to one mutex, because "a/../b.json" and its
  // absolute form give the same key after lexically_normal. When absolute fails, the path is used
  // as given.
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  std::lock_guard guard(table_mutex);
  auto& slot = table[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  // Runs on every exit, including a throw from write_all, publish_as or fchmod, so a failed write
  // leaves no temporary file behind.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write_all(std::string_view text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, at, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("could not write", path_, errno);
      }
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) fail("could not sync", path_, errno);
    // fd_ is cleared before close so the destructor never closes it a second time, even when close
    // reports an error.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("could not close", path_, errno);
  }

  // published_ is set only after the rename succeeds; from then on the temporary path names the
  // target, and unlinking it would remove the new file.
  void publish_as(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("could not replace", target, errno);
    published_ = true;
    sync_directory(target);
  }

 private:
  // Makes the rename itself durable; a failure here changes nothing visible.
  static void sync_directory(const fs::path& target) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  int fd_;
  fs::path path_;
  bool published_ = false;
};

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view text) {
  std::lock_guard writer(writer_mutex_for(target));
  fs::path temp = target;
  // The fixed "<target>.tmp" name is why the per-path lock is held: without it, two writers in
  // this process would truncate each other's temporary file.
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("could not create", temp, errno);
  TempFile file(fd, temp);
  file.write_all(text);
  file.publish_as(target);
}

void write_secret_file_atomic(const fs::path& target, std::string_view text,
                              std::string_view temp_prefix) {
  std::lock_guard writer(writer_mutex_for(target));
  const fs::path dir = target.parent_path();
  const std::string name = temp_prefix.empty() ? "." + target.filename().string() + ".XXXXXX"
                                               : std::string(temp_prefix) + "XXXXXX.tmp";
  std::string pattern = (dir / name).string();
  // mkostemps leaves this many trailing characters alone, so in "<prefix>XXXXXX.tmp" only the six
  // X are replaced.
  const int suffix = temp_prefix.empty() ? 0 : 4;  // ".tmp" after the random part
  // mkostemps creates the file exclusively and 0600; fchmod makes that
  // explicit whatever the umask.
  const int fd = ::mkostemps(pattern.data(), suffix, O_CLOEXEC);
  if (fd < 0) fail("could not create a temporary file for", target, errno);
  // The descriptor is handed to TempFile at once, so it is closed and the file unlinked even when
  // fchmod fails.
  TempFile file(fd, pattern);
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) fail("could not protect", pattern, errno);
  file.write_all(text);
  file.publish_as(target);
}

}  // namespace quorvane
