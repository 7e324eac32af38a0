// Installing a release package over the installed program. The package is a gzip tar
// archive of the installed folder's content; it is unpacked into a fresh folder beside
// the installed one, which is then swapped in with one rename (renameat2 with
// RENAME_EXCHANGE), so at every moment the installed folder is either the old or the new
// version, whole. A failed or interrupted install leaves the old one as it was; what an
// interrupted one left beside it is removed by the next install.
#pragma once

#include <filesystem>
#include <optional>

namespace marrowind::update {

struct Installation {
  std::filesystem::path folder;      // the installed folder (the bundle)
  std::filesystem::path executable;  // the running program, inside the folder
};

// The running program's installation: the folder that holds the program (the bundle,
// with the engine in its binaries/), from /proc/self/exe read now (after an install
// that file is the replaced one); none when it can't be told.
std::optional<Installation> running_installation();

// Unpacks the package read from `package_fd` (package_extract.h) and swaps it in for
// installation.folder. Refuses a package without the program at its installed place, and
// a folder shared with other programs (/usr/bin, the home folder, ...), which the swap
// would take away. Throws UpdateError; errors of the file system end in "(os error N)".
void install_package(int package_fd, const Installation& installation);

}  // namespace marrowind::update
