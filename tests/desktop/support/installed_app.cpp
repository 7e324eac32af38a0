/*
 * Installs the build into a test folder through cmake's install step, copies the test driver in
 * beside the app, and packs a folder into a gzip-compressed tar with libarchive for updater tests.
 * run_checked runs a program to completion and turns a failed start or an unsuccessful result into
 * an exception that carries the program's output. write_package walks the folder and then appends
 * the extras, each through add_entry, which writes one header and, for a regular file, its bytes.
 */
#include "tests/desktop/support/installed_app.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/base/os/child_run.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program to its end; throws with what it printed when it fails.
void run_checked(const std::vector<std::string>& argv) {
  quorvane::os::ChildRun run;
  run.argv = argv;
  const quorvane::os::ChildResult result = quorvane::os::run_child(run);
  if (!result.started()) throw std::runtime_error("cannot run " + argv.front());
  if (!result.succeeded())
    throw std::runtime_error(argv.front() + " failed:\n" + result.out + result.err);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void add_entry(archive* a, const std::string& name, mode_t type, int mode,
               const std::string& content) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, type);
  archive_entry_set_perm(entry, static_cast<mode_t>(mode));
  // For a link, content is the link target; for a regular file it is the bytes, whose size must be
  // in the header before the data. A folder entry carries nothing.
  if (type == AE_IFLNK) archive_entry_set_symlink(entry, content.c_str());
  if (type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  if (archive_write_header(a, entry) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive header: ") + archive_error_string(a));
  // A zero-length file needs no data write after its header.
  if (type == AE_IFREG && !content.empty() &&
      archive_write_data(a, content.data(), content.size()) < 0)
    throw std::runtime_error(std::string("archive data: ") + archive_error_string(a));
  archive_entry_free(entry);
}

}  // namespace

void install_build(const fs::path& prefix, const std::string& component) {
  fs::create_directories(prefix);
  // Stripped, as a shipped folder is: the tests pack and unpack it whole, several at a time.
  std::vector<std::string> argv = {
      MARROWIND_CMAKE_COMMAND, "--install", MARROWIND_BUILD_DIR, "--strip", "--prefix",
      prefix.string()};
  // Without --component, cmake installs every component.
  if (!component.empty()) argv.insert(argv.end(), {"--component", component});
  run_checked(argv);
}

InstalledApp::InstalledApp(const fs::path& prefix) : prefix_(prefix) {
  install_build(prefix_, "marrowind");
  // Checked before the copy, so a broken install fails with a clear message instead of a copy
  // error.
  if (!fs::exists(folder() / "marrowind"))
    throw std::runtime_error("the install has no " + (folder() / "marrowind").string());
  // copy_file with default options throws if a driver is already there.
  fs::copy_file(MARROWIND_DRIVER_BIN, driver());
}

fs::path InstalledApp::folder() const { return prefix_ / MARROWIND_INSTALL_FOLDER; }
fs::path InstalledApp::driver() const { return folder() / "marrowind-driver"; }

void write_package(const fs::path& folder, const std::vector<PackageExtra>& extras,
                   const fs::path& archive_path) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // Level 1 trades size for speed.
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  // Restricted pax writes ustar-compatible headers and adds pax extensions only where an entry
  // needs them, such as long names.
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, archive_path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive open: ") + archive_error_string(a));
  // Entries come in the iterator's order, which the standard leaves unspecified.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    // Paths are relative to the folder, so the archive has no leading folder name.
    const std::string name = fs::relative(entry.path(), folder).string();
    const int mode = static_cast<int>(status.st_mode & 07777);
    if (S_ISDIR(status.st_mode)) add_entry(a, name, AE_IFDIR, mode, "");
    if (S_ISREG(status.st_mode)) add_entry(a, name, AE_IFREG, mode, file_bytes(entry.path()));
    // Links are stored with 0777 whatever lstat reports.
    if (S_ISLNK(status.st_mode))
      add_entry(a, name, AE_IFLNK, 0777, fs::read_symlink(entry.path()).string());
  }
  for (const auto& extra : extras) {
    // Extras come after the folder's entries; an extra whose name matches a folder entry is
    // written as a second entry.
    add_entry(a, extra.name, extra.kind == PackageExtra::kSymlink ? AE_IFLNK : AE_IFREG, extra.mode,
              extra.content);
  }
  if (archive_write_close(a) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive close: ") + archive_error_string(a));
  archive_write_free(a);
}

}  // namespace marrowind::testing
