/*
 * Checks ensure_server_key, which runs ssh-keygen to make an ed25519 pair in the data directory's
 * server folder and returns the public key line. A complete pair is reused, and a pair missing
 * either half is replaced. Failures come back as RemoteError: either ssh-keygen can't be found
 * through PATH, or ssh-keygen's own error output is given with its trailing newline removed.
 * with_path swaps PATH around a body so that the lookup can be made to fail.
 */
#include "desktop/remote/server_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// Runs the body with PATH set to `path`, restoring it afterwards.
template <typename Body>
void with_path(const std::string& path, Body body) {
  const char* old = std::getenv("PATH");
  // An unset PATH is put back as an empty string, not unset again.
  const std::string saved = old ? old : "";
  ::setenv("PATH", path.c_str(), 1);
  body();
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(ServerKey, ThePairIsMadeOnceAndReused) {
  TempDir home;
  const std::string line = ensure_server_key(home.path());
  EXPECT_TRUE(std::regex_match(line, std::regex("ssh-ed25519 [A-Za-z0-9+/=]+ marrowind-app")))
      << line;
  const auto key = server_key_path(home.path());
  const std::string private_key = read_file(key);
  EXPECT_NE(private_key.find("OPENSSH PRIVATE KEY"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(key.c_str(), &status), 0);
  // The key file is only checked for no group or other bits, while the folder must be exactly
  // 0700.
  EXPECT_EQ(status.st_mode & 077, 0u);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // The same line and unchanged private key bytes show that the existing pair was reused, not made
  // again.
  EXPECT_EQ(ensure_server_key(home.path()), line);
  EXPECT_EQ(read_file(key), private_key);
}

TEST(ServerKey, AHalfPairIsReplacedByANewPair) {
  for (const char* missing : {"id_ed25519", "id_ed25519.pub"}) {
    SCOPED_TRACE(missing);
    TempDir home;
    const std::string first = ensure_server_key(home.path());
    std::filesystem::remove(home / "server" / missing);
    const std::string second = ensure_server_key(home.path());
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::filesystem::exists(home / "server" / "id_ed25519"));
    // The .pub file holds the returned line plus a single trailing newline.
    EXPECT_EQ(read_file(home / "server" / "id_ed25519.pub"), second + "\n");
  }
}

TEST(ServerKey, MissingOpenSshIsNamed) {
  TempDir home, empty;
  with_path(empty.path().string(), [&] {
    try {
      ensure_server_key(home.path());
      ADD_FAILURE() << "made a key without ssh-keygen";
    } catch (const RemoteError& e) {
      EXPECT_EQ(std::string(e.what()),
                "couldn't run ssh-keygen (No such file or directory (os error 2)). This computer "
                "needs OpenSSH, which macOS and Windows 10+ include.");
    }
  });
}

TEST(ServerKey, AFailingSshKeygenGivesItsTrimmedErrorOutput) {
  TempDir home;
  // The key's folder is a file: ssh-keygen can't save there.
  std::filesystem::create_directories(home / "server" / "id_ed25519");
  try {
    ensure_server_key(home.path());
    ADD_FAILURE() << "no error";
  } catch (const RemoteError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("ssh-keygen failed:", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
  }
}

}  // namespace
}  // namespace marrowind
