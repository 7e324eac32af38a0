/*
 * Tests the engine's per-state-file lock. A second EngineLock on the same state path throws
 * EngineLockBusy while the first is held, and a different state path gets its own lock. Destroying
 * the holder frees the lock but leaves the ".lock" file on disk. It also checks that the lock's
 * descriptor carries FD_CLOEXEC, and that a lock file which cannot be opened raises a plain
 * runtime_error pointing at the state file's folder rather than EngineLockBusy.
 */
#include "engine/files/engine_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using quorvane::testing::TempDir;

namespace quorvane {
namespace {

TEST(EngineLock, OneHolderPerStateFileUntilReleased) {
  TempDir dir;
  const std::string state = (dir / "veltrix_paper_state.json").string();
  // std::optional lets the test end the first lock's lifetime at a chosen point with reset, so
  // release can be checked within one test.
  std::optional<EngineLock> first;
  first.emplace(state);
  EXPECT_EQ(first->path(), fs::path(state + ".lock"));
  EXPECT_TRUE(fs::exists(state + ".lock"));
  try {
    EngineLock second(state);
    ADD_FAILURE() << "a second lock on the same state file";
  } catch (const EngineLockBusy& e) {
    EXPECT_EQ(std::string(e.what()), "Another engine is already using " + state);
  }
  // Another state file is another lock.
  EXPECT_NO_THROW(EngineLock other((dir / "veltrix_state.json").string()));

  // Destroying the holder is what releases the lock; the next construction on the same path must
  // then succeed.
  first.reset();
  EXPECT_NO_THROW(EngineLock again(state));
  EXPECT_TRUE(fs::exists(state + ".lock"));  // the file stays; only the lock goes
}

TEST(EngineLock, ItsDescriptorIsNotInherited) {
  TempDir dir;
  const std::string state = (dir / "s.json").string();
  EngineLock lock(state);
  int found = 0;
  // Scans the process's open descriptors, resolving each link, to find those pointing at the lock
  // file; exactly one must exist and be close-on-exec.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A resolution error is ignored: the entry then yields an empty path, fails the comparison and
    // is skipped.
    if (fs::read_symlink(entry.path(), ec) != fs::path(state + ".lock")) continue;
    ++found;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(found, 1);
}

TEST(EngineLock, AnUnopenableLockFileSaysWhatToCheck) {
  TempDir dir;
  try {
    // The folder "missing" is never created, so opening the lock file fails for a reason other
    // than another holder.
    EngineLock lock((dir / "missing" / "s.json").string());
    ADD_FAILURE() << "locked in a missing folder";
  } catch (const EngineLockBusy&) {
    ADD_FAILURE() << "a missing folder is not another engine";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("check that the state file's folder exists"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace quorvane
