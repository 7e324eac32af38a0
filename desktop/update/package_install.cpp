/*
 * Replaces the installed folder with the content of a package in one atomic rename.
 * install_package resolves the folder, checks that the running program lies inside it and that it
 * isn't a folder shared with other programs, removes earlier staging folders, then makes a fresh
 * one beside it with mkdtemp. The package is extracted there, the program's presence is checked,
 * the old folder's mode is copied and the file system synced before renameat2 exchanges the two
 * names. After the exchange the staging name holds the old version, which is deleted; on any
 * failure before it, the staging folder is deleted and the error rethrown.
 */
#include "desktop/update/package_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/update/package_extract.h"
#include "desktop/update/update_error.h"
#include "engine/base/os/unique_fd.h"

namespace marrowind::update {

namespace fs = std::filesystem;
using quorvane::os::UniqueFd;

namespace {

// Folders that hold other programs' files too: swapping one of them would remove those.
bool is_shared_folder(const fs::path& folder) {
  // Each candidate is resolved with weakly_canonical before comparing, so a folder reached through
  // a link such as /bin still matches.
  std::vector<fs::path> shared = {"/",        "/bin",      "/sbin",      "/usr",
                                  "/usr/bin", "/usr/sbin", "/usr/local", "/usr/local/bin",
                                  "/opt",     "/home",     "/tmp"};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    // The empty step stands for the home folder itself; these entries are added only when HOME is
    // set and non-empty.
    for (const char* below : {"", "bin", ".local", ".local/bin"})
      shared.push_back(fs::path(home) / below);
  }
  std::error_code ec;
  for (const auto& candidate : shared) {
    const fs::path resolved = fs::weakly_canonical(candidate, ec);
    // Appending "" adds a trailing separator on both sides, so "/usr" and "/usr/" compare equal.
    if (!ec && (resolved == folder || resolved / "" == folder / "")) return true;
  }
  return false;
}

std::string staging_prefix(const fs::path& folder) {
  // For /opt/marrowind this gives ".marrowind.update-", to which mkdtemp adds six characters.
  return "." + folder.filename().string() + ".update-";
}

// Folders an interrupted install left beside the installed one.
void remove_leftovers(const fs::path& folder) {
  const std::string prefix = staging_prefix(folder);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // symlink_status doesn't follow links, so a link bearing the prefix is left in place rather
    // than its target removed.
    if (name.rfind(prefix, 0) == 0 && entry.symlink_status(ec).type() == fs::file_type::directory)
      fs::remove_all(entry.path(), ec);
  }
}

void check_program_inside(int staging, const fs::path& relative_executable) {
  struct stat status {};
  // Flags 0 follow links; the target must be a regular file with the owner's execute bit.
  if (::fstatat(staging, relative_executable.c_str(), &status, 0) != 0 ||
      !S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0)
    throw UpdateError("the update package has no program at " + relative_executable.string() +
                      ", so it wasn't installed");
}

}  // namespace

std::optional<Installation> running_installation() {
  std::error_code ec;
  // An empty or relative result counts as unknown and gives no installation.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty() || !executable.is_absolute()) return std::nullopt;
  return Installation{executable.parent_path(), executable};
}

void install_package(int package_fd, const Installation& installation) {
  std::error_code ec;
  // canonical requires the folder to exist; the program path needs only weakly_canonical.
  const fs::path folder = fs::canonical(installation.folder, ec);
  if (ec)
    throw_os_error("couldn't find the installed folder " + installation.folder.string(),
                   ec.value());
  const fs::path executable = fs::weakly_canonical(installation.executable, ec);
  const fs::path relative_executable = executable.lexically_relative(folder);
  // With folder /opt/m, the program /opt/m/bin/m gives "bin/m", while /usr/bin/m gives
  // "../../usr/bin/m" and is refused.
  if (ec || relative_executable.empty() || *relative_executable.begin() == "..")
    throw UpdateError("the program " + installation.executable.string() +
                      " isn't inside its installed folder " + folder.string());
  if (is_shared_folder(folder))
    throw UpdateError("Marrowind is installed in " + folder.string() +
                      " among other programs' files, so it can't replace itself there; "
                      "install it in a folder of its own");

  struct stat installed {};
  // Stated now so the staging folder can take the installed folder's mode before the swap.
  if (::stat(folder.c_str(), &installed) != 0)
    throw_os_error("couldn't read " + folder.string(), errno);
  remove_leftovers(folder);

  const fs::path parent = folder.parent_path();
  // Staged in the same parent, so both names lie in one folder and the exchange is a single
  // rename.
  std::string staging_path = (parent / (staging_prefix(folder) + "XXXXXX")).string();
  if (::mkdtemp(staging_path.data()) == nullptr)
    throw_os_error("couldn't prepare the new version beside " + folder.string(), errno);
  const fs::path staging = staging_path;
  try {
    const UniqueFd staging_fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!staging_fd || !parent_fd)
      throw_os_error("couldn't prepare the new version beside " + folder.string(), errno);

    extract_package(package_fd, staging_fd.get());
    check_program_inside(staging_fd.get(), relative_executable);
    // syncfs writes the staged content to disk before the swap, so the new folder isn't swapped in
    // with unwritten data.
    if (::fchmod(staging_fd.get(), installed.st_mode & 0777) != 0 ||
        ::syncfs(staging_fd.get()) != 0)
      throw_os_error("couldn't prepare the new version in " + staging.string(), errno);

    // RENAME_EXCHANGE needs both names to exist and swaps them in one step.
    if (::renameat2(parent_fd.get(), staging.filename().c_str(), parent_fd.get(),
                    folder.filename().c_str(), RENAME_EXCHANGE) != 0)
      throw_os_error("couldn't swap in the new version at " + folder.string(), errno);
    ::fsync(parent_fd.get());
  } catch (...) {
    // Errors from removal are gathered in ec and ignored, so the original exception is the one
    // rethrown.
    fs::remove_all(staging, ec);
    throw;
  }
  // The staging name now holds the old version.
  fs::remove_all(staging, ec);
}

}  // namespace marrowind::update
