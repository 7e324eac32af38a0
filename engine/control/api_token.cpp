/*
 * Looks for a saved token first; otherwise makes one, writes it to a private temporary file and
 * publishes it with a hard link, which fails rather than replacing a token another process
 * published first. Any failure to persist falls back to a token kept for this run, and
 * choose_api_token prefers an explicit option over both.
 */
#include "engine/control/api_token.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/text.h"

namespace fs = std::filesystem;

namespace quorvane::control {

namespace {

void ensure_sodium() {
  // The static runs sodium_init once per process; later calls only rethrow when it failed.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string read_token(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file reads as empty, which callers treat as no token.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return trim(text.str());
}

std::system_error os_error(const std::string& what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Writes `token` into a new, exclusively created 0600 file named
// ".tok<random>.tmp" in `dir`; returns its path.
fs::path write_temp(const fs::path& dir, const std::string& token) {
  const fs::path temp = dir / (".tok" + make_token(12) + ".tmp");
  // O_EXCL and O_NOFOLLOW refuse an existing file or symbolic link at the random name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw os_error("cannot create", temp);
  // fchmod sets the mode exactly, whatever the umask left at creation.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t written = 0;
  while (ok && written < token.size()) {
    const ssize_t n = ::write(fd, token.data() + written, token.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // errno is saved before close so a successful close cannot hide the earlier failure's code.
  const int saved_errno = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    errno = saved_errno;
    // The error is built before unlink, which may change errno.
    const auto error = os_error("cannot write", temp);
    ::unlink(temp.c_str());
    throw error;
  }
  return temp;
}

// Publishes `temp` as `target` unless a token is there already. Returns the
// token in force: ours, or the one another engine published first.
std::string publish(const fs::path& temp, const fs::path& target, const std::string& token) {
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    ::chmod(target.c_str(), 0600);
    log_credentials().info("[creds] generated this install's API token");
    return token;
  }
  const int link_errno = errno;
  // EEXIST means another process published first; its token wins when it is not empty.
  if (link_errno == EEXIST) {
    std::string winner = read_token(target);
    if (!winner.empty()) {
      ::unlink(temp.c_str());
      return winner;
    }
  }
  // An empty or unreadable file in the way, or a file system without hard
  // links: replace it atomically.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const auto error = os_error("cannot replace", target);
    ::unlink(temp.c_str());
    throw error;
  }
  ::chmod(target.c_str(), 0600);
  log_credentials().info("[creds] generated this install's API token");
  return token;
}

}  // namespace

std::string make_token(std::size_t random_bytes) {
  ensure_sodium();
  std::vector<unsigned char> raw(random_bytes);
  randombytes_buf(raw.data(), raw.size());
  const std::size_t size =
      sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts the terminating null, so the text is cut at it: 24 bytes give 32
  // characters.
  out.resize(std::strlen(out.c_str()));
  // The random bytes are wiped once encoded.
  sodium_memzero(raw.data(), raw.size());
  return out;
}

InstallToken get_or_create_api_token(const fs::path& dir) {
  const fs::path target = dir / "api_token";
  if (std::string existing = read_token(target); !existing.empty()) return {existing, true};

  std::string token = make_token(24);
  try {
    ensure_user_dir(dir);
    const fs::path temp = write_temp(dir, token);
    return {publish(temp, target, token), true};
  } catch (const std::exception& e) {
    log_credentials().warn("[creds] couldn't persist API token ({}) — using a session token",
                           e.what());
    return {token, false};
  }
}

std::string choose_api_token(const std::string& option, const fs::path& dir) {
  if (!option.empty()) return option;
  try {
    InstallToken install = get_or_create_api_token(dir);
    if (install.saved) log_api().info("[API] using this install's saved API token");
    return install.token;
  } catch (const std::exception&) {
    log_api().warn("[API] No saved token available — generated one-session token.");
    return make_token(18);
  }
}

}  // namespace quorvane::control
