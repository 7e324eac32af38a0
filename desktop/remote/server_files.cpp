/*
 * Names the files in the app's server folder and opens them privately. Every path helper goes
 * through server_dir, which creates the folder as 0700 or strips the group and other bits from an
 * existing one. open_private_file creates or reuses files as 0600 and never follows a symbolic
 * link.
 */
#include "desktop/remote/server_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/base/os/write_all.h"

namespace marrowind {

using quorvane::os::UniqueFd;

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

std::filesystem::path in_server_dir(const std::filesystem::path& data_dir, const char* name) {
  return server_dir(data_dir) / name;
}

}  // namespace

std::filesystem::path server_dir(const std::filesystem::path& data_dir) {
  const std::filesystem::path dir = data_dir / "server";
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  // The existing path is checked only when mkdir fails with EEXIST. lstat makes a symbolic link
  // count as not a folder, so a link's target is never changed. Example: an existing 0755 folder
  // becomes 0700.
  if (::mkdir(dir.c_str(), kPrivateFolder) != 0 && errno == EEXIST) {
    struct stat status {};
    if (::lstat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & 077) != 0)
      ::chmod(dir.c_str(), status.st_mode & 0700);
  }
  return dir;
}

std::filesystem::path server_key_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "id_ed25519");
}

std::filesystem::path known_hosts_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "known_hosts");
}

std::filesystem::path install_log_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "install.log");
}

std::filesystem::path server_info_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "server.json");
}

std::filesystem::path server_temp_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "server.tmp");
}

std::filesystem::path download_archive_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "download.tgz");
}

std::filesystem::path upload_dir_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "upload");
}

std::filesystem::path upload_archive_path(const std::filesystem::path& data_dir) {
  return in_server_dir(data_dir, "upload.tgz");
}

UniqueFd open_private_file(const std::filesystem::path& path, PrivateWrite how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  if (how == PrivateWrite::append) flags |= O_APPEND;
  // O_NOFOLLOW makes the open fail on a symbolic link at the path. The mode argument applies only
  // when the file is new.
  UniqueFd file(::open(path.c_str(), flags, kPrivateFile));
  if (!file) return file;
  // fchmod resets an existing file to 0600, and replace truncates it only after that step.
  if (::fchmod(file.get(), kPrivateFile) != 0 ||
      (how == PrivateWrite::replace && ::ftruncate(file.get(), 0) != 0)) {
    // errno is saved across reset, whose close could change it, so the caller still sees the
    // original failure.
    const int error = errno;
    file.reset();
    errno = error;
  }
  return file;
}

void append_install_log(const std::filesystem::path& data_dir, std::string_view line) {
  const UniqueFd log = open_private_file(install_log_path(data_dir), PrivateWrite::append);
  if (!log) return;
  std::string text(line);
  text += '\n';
  quorvane::os::write_all(log.get(), text);
}

// Appends to bytes instead of replacing them. It returns 0 at the end of the file or else the
// first error number, and interrupted reads are retried.
int read_whole_file(const std::filesystem::path& path, std::string& bytes) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return errno;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace marrowind
