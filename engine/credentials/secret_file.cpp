#include "engine/credentials/secret_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

void fill_random(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("no random bytes: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

// Owns the temporary file until it is published.
class PendingFile {
 public:
  PendingFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) ::unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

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
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("could not close", path_, errno);
  }

  void publish_as(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("could not replace", target, errno);
    published_ = true;
  }

 private:
  int fd_;
  fs::path path_;
  bool published_ = false;
};

}  // namespace

std::string random_name_part(std::size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<unsigned char> raw(count);
  fill_random(raw.data(), raw.size());
  std::string out;
  out.reserve(count);
  for (unsigned char byte : raw) out += kAlphabet[byte & 63];
  return out;
}

void write_secret_file(const fs::path& target, std::string_view text,
                       const std::string& temp_prefix) {
  const fs::path temp = target.parent_path() / (temp_prefix + random_name_part(16) + ".tmp");
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) fail("could not create", temp, errno);
  PendingFile file(fd, temp);
  // The creation mode is cut by the umask only; make it exactly 0600 anyway.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) fail("could not protect", temp, errno);
  file.write_all(text);
  file.publish_as(target);
}

}  // namespace quorvane
