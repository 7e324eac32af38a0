/*
 * Decides, before anything is downloaded, whether the running bundle's folder can be written. It
 * also turns an install error about a read-only file system into the sentence asking the user to
 * move the application.
 */
#include "desktop/update/update_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace marrowind {

const std::string_view kReadOnlyLocationText =
    "Marrowind is running straight from its installer (the disk image you downloaded), which "
    "macOS keeps read-only, so it can't update itself there. Quit Marrowind, drag it into your "
    "Applications folder, open it from Applications and press Update again — your bots and "
    "settings are not affected";

std::string probe_name(pid_t pid) { return ".marrowind-update-check-" + std::to_string(pid); }

bool update_location_read_only(const std::filesystem::path& executable, pid_t pid) {
  if (executable.string().find("/AppTranslocation/") != std::string::npos) return true;

  // The program lies at the top of its bundle folder; the probe goes beside
  // the bundle.
  const std::filesystem::path bundle = executable.parent_path();
  // A bundle at the file system's root has no parent folder to probe, so it is reported as
  // writable.
  if (bundle == bundle.parent_path()) return false;  // no folder above the bundle
  const std::filesystem::path probe = bundle.parent_path() / probe_name(pid);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  // Only EROFS counts as read-only; a permission or any other open failure returns false, and the
  // install reports that itself.
  if (fd < 0) return errno == EROFS;
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

std::string install_error_text(const std::string& error) {
  return error.find("os error 30") != std::string::npos ? std::string(kReadOnlyLocationText)
                                                        : error;
}

}  // namespace marrowind
