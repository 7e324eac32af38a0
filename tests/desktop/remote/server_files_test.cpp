/*
 * Checks the helpers for the data directory's server folder. Each path helper creates the folder
 * with its parents and sets it back to owner-only 0700 on every call. open_private_file hands back
 * a descriptor to a file that is already 0600 before any byte is written: replace empties the
 * file, append keeps its content, and a symbolic link is refused with ELOOP. append_install_log
 * adds newline-ended lines to a private log and ignores failures. Each test works in its own
 * TempDir.
 */
#include "desktop/remote/server_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace marrowind {

using quorvane::os::UniqueFd;
namespace {

using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// lstat reads a link's own mode rather than its target's; the 07777 mask drops the file-type bits,
// and a failed lstat leaves status zeroed, so the result is then 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ServerFiles, TheFolderIsMadeWithItsParentsAndKeptPrivate) {
  TempDir home;
  const auto data_dir = home / "deep" / "data";
  const auto dir = server_dir(data_dir);
  EXPECT_EQ(dir, data_dir / "server");
  EXPECT_EQ(mode_of(dir), 0700u);

  ::chmod(dir.c_str(), 0755);  // as older versions left it
  // This call comes after the folder was loosened to 0755, so a helper other than server_dir must
  // also put the mode back to 0700.
  EXPECT_EQ(server_info_path(data_dir), dir / "server.json");
  EXPECT_EQ(mode_of(dir), 0700u);
  ::chmod(dir.c_str(), 0710);
  EXPECT_EQ(install_log_path(data_dir), dir / "install.log");
  EXPECT_EQ(mode_of(dir), 0700u);
  // These two are only compared as paths; the test does not check that they restore the folder's
  // mode.
  EXPECT_EQ(server_key_path(data_dir), dir / "id_ed25519");
  EXPECT_EQ(known_hosts_path(data_dir), dir / "known_hosts");
}

TEST(ServerFiles, PrivateFilesAre0600BeforeTheirFirstByte) {
  TempDir home;
  const auto fresh = home / "fresh";
  {
    const UniqueFd fd = open_private_file(fresh, PrivateWrite::replace);
    ASSERT_TRUE(fd);
    EXPECT_EQ(mode_of(fresh), 0600u);
    ASSERT_EQ(::write(fd.get(), "token", 5), 5);
  }
  EXPECT_EQ(read_file(fresh), "token");

  // A file left readable by others is narrowed before it is emptied and written.
  const auto loose = home / "loose";
  write_file(loose, "old secret");
  ::chmod(loose.c_str(), 0666);
  {
    const UniqueFd fd = open_private_file(loose, PrivateWrite::replace);
    ASSERT_TRUE(fd);
    EXPECT_EQ(mode_of(loose), 0600u);
    EXPECT_EQ(read_file(loose), "");
  }
  write_file(loose, "first\n");
  ::chmod(loose.c_str(), 0644);
  {
    const UniqueFd fd = open_private_file(loose, PrivateWrite::append);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "second\n", 7), 7);
  }
  EXPECT_EQ(read_file(loose), "first\nsecond\n");
  EXPECT_EQ(mode_of(loose), 0600u);

  // A symbolic link is not followed: nothing reaches its target.
  const auto target = home / "target";
  write_file(target, "untouched");
  std::filesystem::create_symlink(target, home / "link");
  EXPECT_FALSE(open_private_file(home / "link", PrivateWrite::replace));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(read_file(target), "untouched");
}

TEST(ServerFiles, TheInstallLogGrowsByLinesAndIsPrivate) {
  TempDir home;
  append_install_log(home.path(), "==> Connecting to the server");
  append_install_log(home.path(), "MARROWIND_TOKEN=secret");
  const auto log = install_log_path(home.path());
  EXPECT_EQ(read_file(log), "==> Connecting to the server\nMARROWIND_TOKEN=secret\n");
  EXPECT_EQ(mode_of(log), 0600u);

  // Failures are ignored: a folder where the log should be.
  TempDir other;
  std::filesystem::create_directories(other / "server" / "install.log");
  append_install_log(other.path(), "lost");
}

}  // namespace
}  // namespace marrowind
