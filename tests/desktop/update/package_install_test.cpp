/*
 * Checks install_package, which replaces an installed folder with a new folder holding the
 * package's contents, and running_installation, which finds the running program. old_installation
 * lays out a folder holding version "old", and install returns the error text, so each test
 * compares strings and then inspects the apps folder. Success must leave a new folder (new inode)
 * with the old folder's permissions and no leftover update folders. Every failure, from a damaged
 * or hostile package to a missing program, must leave the old folder and its parent unchanged. The
 * read-only case runs in a forked child with a private read-only mount and needs root.
 */
#include "desktop/update/package_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "desktop/update/update_error.h"
#include "tests/desktop/update/package_builder.h"

namespace marrowind::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using quorvane::os::UniqueFd;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// An installed bundle <dir>/apps/marrowind holding version "old": the program at its top,
// the engine in binaries/.
Installation old_installation(const TempDir& dir) {
  const auto folder = dir / "apps" / "marrowind";
  fs::create_directories(folder / "binaries");
  fs::create_directories(folder / "share");
  // The program is then made executable and the folder set to 0751, a mode the successful install
  // must carry over.
  write_file(folder / "marrowind", "old program");
  ::chmod((folder / "marrowind").c_str(), 0755);
  write_file(folder / "share" / "old-only.txt", "old");
  ::chmod(folder.c_str(), 0751);
  // An Installation here is the folder plus the path of its program inside it.
  return {folder, folder / "marrowind"};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string install(const TempDir& dir, const Installation& installation,
                    const std::string& bytes) {
  const UniqueFd package = package_file(dir, bytes);
  try {
    install_package(package.get(), installation);
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

// Entries use "./" paths and include the top folder itself; the program sits at the top as
// marrowind, where the install expects it.
const std::string kNewPackage =
    make_tar_gz({folder_entry("./"), file_entry("./marrowind", "new program", 0755),
                 file_entry("./binaries/quorvane-engine", "new engine", 0755),
                 file_entry("./share/marker", "0.1.12")});

TEST(PackageInstall, TheNewVersionReplacesTheOldInOneStep) {
  TempDir dir;
  const Installation installation = old_installation(dir);
  // What an interrupted install left behind, and a neighbour that isn't ours.
  fs::create_directories(dir / "apps" / ".marrowind.update-AbC123" / "bin");
  fs::create_directories(dir / "apps" / "other-app");
  struct stat status {};
  ASSERT_EQ(::stat(installation.folder.c_str(), &status), 0);
  // Saved so the test can tell a replaced folder from one changed in place.
  const ino_t old_inode = status.st_ino;

  ASSERT_EQ(install(dir, installation, kNewPackage), "");
  EXPECT_EQ(read_file(installation.executable), "new program");
  EXPECT_EQ(read_file(installation.folder / "share" / "marker"), "0.1.12");
  EXPECT_FALSE(fs::exists(installation.folder / "share" / "old-only.txt"));
  // Only the installed folder and the neighbour remain: no update folder or old copy is left
  // behind.
  EXPECT_EQ(names_in(dir / "apps"), (std::vector<std::string>{"marrowind", "other-app"}));
  ASSERT_EQ(::stat(installation.folder.c_str(), &status), 0);
  EXPECT_NE(status.st_ino, old_inode);       // a new folder took the name
  EXPECT_EQ(status.st_mode & 07777, 0751u);  // with the installed folder's permissions
}

TEST(PackageInstall, AFailedInstallLeavesTheOldFolderWhole) {
  // Dropping the last 30 bytes cuts the end of the gzip stream, so the archive can't be read to
  // its end.
  const std::string damaged = kNewPackage.substr(0, kNewPackage.size() - 30);
  const std::string hostile =
      make_tar_gz({file_entry("marrowind", "new", 0755), file_entry("../escape", "x")});
  // These are valid archives that fail the program check, one with no marrowind at the top and one
  // whose marrowind has no execute bits; both give the same error.
  const std::string without_program = make_tar_gz({file_entry("binaries/other", "x", 0755)});
  const std::string program_not_executable = make_tar_gz({file_entry("marrowind", "x", 0644)});
  const struct {
    const char* what;
    std::string bytes;
    std::string error_start;
  } cases[] = {
      {"damaged", damaged, "the update package is damaged: "},
      {"hostile", hostile, "the update package was refused: "},
      {"no program", without_program,
       "the update package has no program at marrowind, so it wasn't installed"},
      {"program not executable", program_not_executable,
       "the update package has no program at marrowind, so it wasn't installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Installation installation = old_installation(dir);
    const std::string error = install(dir, installation, c.bytes);
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(read_file(installation.executable), "old program");
    EXPECT_EQ(read_file(installation.folder / "share" / "old-only.txt"), "old");
    EXPECT_EQ(names_in(installation.folder),
              (std::vector<std::string>{"binaries", "marrowind", "share"}));
    // apps still holds only marrowind, so no update folder survived and ../escape wasn't created
    // beside it.
    EXPECT_EQ(names_in(dir / "apps"), (std::vector<std::string>{"marrowind"}));
    EXPECT_FALSE(fs::exists(dir / "escape"));
  }
}

// Runs the install in a child process whose private mount namespace has <dir>/apps
// mounted read-only; returns the error text.
std::string install_on_read_only_folder(const TempDir& dir, const Installation& installation) {
  // The child reports its error text through this pipe, because its mount changes and its result
  // stay in its own process.
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  const UniqueFd package = package_file(dir, kNewPackage);
  const pid_t child = ::fork();
  // In the child: a new mount namespace, then / made recursively private so the next mounts don't
  // spread back, then apps bind-mounted onto itself and remounted read-only. If any step fails,
  // the default text is reported and the test's comparison fails. _exit ends the child without
  // running exit handlers.
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string apps = (dir / "apps").string();
    std::string text = "couldn't make a read-only mount";
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(apps.c_str(), apps.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, apps.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
      try {
        install_package(package.get(), installation);
        text = "";
      } catch (const UpdateError& e) {
        text = e.what();
      }
    }
    (void)!::write(pipe_ends[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // With the parent's write end closed, read returns 0 once the child exits and its end closes,
  // which ends the loop.
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST(PackageInstall, AReadOnlyFolderGivesOsError30AndChangesNothing) {
  // Creating a mount namespace and mounting need root, so runs without root are skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount for the test needs root";
  TempDir dir;
  const Installation installation = old_installation(dir);
  const std::string error = install_on_read_only_folder(dir, installation);
  // 30 is the error number for a read-only file system, reported when preparing the new version
  // beside the folder fails.
  EXPECT_EQ(error, "couldn't prepare the new version beside " + installation.folder.string() +
                       ": Read-only file system (os error 30)");
  EXPECT_EQ(read_file(installation.executable), "old program");
  EXPECT_EQ(names_in(dir / "apps"), (std::vector<std::string>{"marrowind"}));
}

TEST(PackageInstall, AMissingInstalledFolderGivesOsError2) {
  TempDir dir;
  const std::string error = install(
      dir, {dir / "gone" / "marrowind", dir / "gone" / "marrowind" / "marrowind"}, kNewPackage);
  // The missing folder is reported with its path and the system error text, here error number 2.
  EXPECT_EQ(error, "couldn't find the installed folder " + (dir / "gone" / "marrowind").string() +
                       ": No such file or directory (os error 2)");
}

TEST(PackageInstall, AFolderSharedWithOtherProgramsIsNeverSwapped) {
  TempDir dir;
  // Each of these, the root folder included, is refused before anything is touched.
  for (const char* shared : {"/usr/bin", "/usr/local/bin", "/usr", "/"}) {
    SCOPED_TRACE(shared);
    const std::string error = install(dir, {shared, fs::path(shared) / "marrowind"}, kNewPackage);
    EXPECT_EQ(error, std::string("Marrowind is installed in ") + shared +
                         " among other programs' files, so it can't replace itself there; "
                         "install it in a folder of its own");
  }
  std::filesystem::create_directories(dir / "apps");
  // The executable /usr/bin/marrowind lies outside the folder dir/apps, which a separate check
  // refuses.
  const std::string outside = install(dir, {dir / "apps", "/usr/bin/marrowind"}, kNewPackage);
  EXPECT_NE(outside.find("isn't inside its installed folder"), std::string::npos) << outside;
}

TEST(PackageInstall, TheRunningProgramIsFoundWithItsFolder) {
  const auto installation = running_installation();
  ASSERT_TRUE(installation);
  // /proc/self/exe names this test binary, so the installation found is the test program and the
  // folder it sits in.
  EXPECT_EQ(installation->executable, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(installation->folder, installation->executable.parent_path());
}

}  // namespace
}  // namespace marrowind::update
