// The application as a user has it: this build installed with
// `cmake --install` into a folder of the test's, with the test driver put
// beside marrowind (the install has no driver), and what tests of the
// updater need around it: a snapshot of an installed folder (to tell that an
// install changed no byte) and release packages made from it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace marrowind::testing {

// `cmake --install --strip` of this build into `prefix` (created when missing): the
// component named, or everything when `component` is empty. Throws
// std::runtime_error with cmake's output when the install fails.
void install_build(const std::filesystem::path& prefix, const std::string& component = "");

class InstalledApp {
 public:
  // Installs the component marrowind into `prefix` and puts the test driver
  // into its folder; throws std::runtime_error when either fails.
  explicit InstalledApp(const std::filesystem::path& prefix);

  const std::filesystem::path& prefix() const { return prefix_; }
  std::filesystem::path folder() const;  // the bundle: prefix/marrowind
  std::filesystem::path driver() const;  // the test driver put there: folder()/marrowind-driver

 private:
  std::filesystem::path prefix_;
};

// One entry of a package beside the files of a folder.
struct PackageExtra {
  std::string name;
  std::string content;
  enum Kind { kFile, kSymlink } kind = kFile;
  int mode = 0644;
};

// A gzip tar archive of everything in `folder` (paths relative to it) and
// then the extras, written to `archive` quickly (fast compression).
void write_package(const std::filesystem::path& folder, const std::vector<PackageExtra>& extras,
                   const std::filesystem::path& archive);

}  // namespace marrowind::testing
