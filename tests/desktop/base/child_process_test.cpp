// An engine child's handle: a collected child is never signalled, and a
// dropped handle is collected in the background.
#include "desktop/base/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "engine/base/os/child_spawn.h"
#include "tests/support/eventually.h"

namespace marrowind {
namespace {

pid_t start(const std::vector<std::string>& argv) {
  quorvane::os::ChildSpec spec;
  spec.argv = argv;
  const quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
  EXPECT_EQ(child.error, 0);
  return child.pid;
}

bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcess, ACollectedChildIsNeverSignalledAgain) {
  ChildProcess child(start({"sleep", "30"}));
  EXPECT_EQ(child.check(), ChildProcess::Check::kRunning);
  EXPECT_TRUE(child.signal(SIGTERM));
  child.wait();
  EXPECT_TRUE(child.collected());
  EXPECT_EQ(child.check(), ChildProcess::Check::kExited);
  EXPECT_FALSE(child.signal(SIGKILL));  // its pid may be another program's by now
}

TEST(ChildProcess, ACheckCollectsAnExit) {
  ChildProcess child(start({"true"}));
  ASSERT_TRUE(
      quorvane::testing::eventually([&] { return child.check() == ChildProcess::Check::kExited; }));
  EXPECT_TRUE(gone(child.pid()));
  EXPECT_FALSE(child.signal(SIGTERM));
}

TEST(ChildProcess, ADroppedHandleIsCollectedLater) {
  auto child = std::make_unique<ChildProcess>(start({"sleep", "0.3"}));
  const pid_t pid = child->pid();
  child.reset();  // released without waiting
  EXPECT_TRUE(quorvane::testing::eventually([&] { return gone(pid); }));
}

}  // namespace
}  // namespace marrowind
