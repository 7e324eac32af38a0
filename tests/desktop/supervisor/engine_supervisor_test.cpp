// The supervisor operations for later callers, in-process with the fake
// engine: ensure_engines_running starts what should run once (also from two
// threads at once), and stop_all_engines leaves nothing, even on poisoned
// slots.
#include "desktop/supervisor/engine_supervisor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "desktop/supervisor/engine_stop.h"
#include "tests/desktop/support/desktop_sandbox.h"
#include "tests/support/eventually.h"

namespace marrowind {
namespace {

using testing::DesktopSandbox;
using testing::process_alive;

// Runs each test with HOME pointed at the sandbox. TearDown stops every engine before restoring
// HOME. The members are initialized in declaration order, and state_ uses sandbox_ while app_ uses
// state_, so this order must be kept.
class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) saved_home_ = home;
    setenv("HOME", sandbox_.home().c_str(), 1);  // the per-user directory of the live gates
  }
  void TearDown() override {
    stop_all_engines_now(state_);
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
  }

  // ensure_engines_running does not wait: the engines' own start records.
  bool started(const std::string& mode, std::size_t count) {
    // Polls the engines' own start records, because ensure_engines_running returns without waiting
    // for a start.
    return quorvane::testing::eventually([&] { return sandbox_.starts(mode).size() >= count; });
  }

  DesktopSandbox sandbox_;
  AppState state_{sandbox_.data_dir()};
  DesktopApp app_{sandbox_.resources(), state_, nullptr};
  std::optional<std::string> saved_home_;
};

TEST_F(Supervisor, EnsureStartsWhatShouldRunOnceAndStopAllEndsIt) {
  // Accepting the terms and saving the credentials marker meets the gates that the next test shows
  // the live engine needs.
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  ensure_engines_running(app_, /*want_live=*/false);
  EXPECT_TRUE(engine_running(state_, EngineMode::kSimulation));
  EXPECT_FALSE(engine_running(state_, EngineMode::kLive));

  // Two threads ask for live at the same moment. Exactly one start per mode is expected: the
  // running simulation engine is not started again, and the race must not give two live engines.
  std::thread a([&] { ensure_engines_running(app_, true); });
  std::thread b([&] { ensure_engines_running(app_, true); });
  a.join();
  b.join();
  ASSERT_TRUE(started("sim", 1) && started("live", 1));
  ASSERT_EQ(sandbox_.starts("sim").size(), 1u);
  ASSERT_EQ(sandbox_.starts("live").size(), 1u) << "two engines for one state file";
  EXPECT_TRUE(engine_running(state_, EngineMode::kLive));

  // The pids come from the engines' start records, not from the supervisor.
  const pid_t sim = sandbox_.starts("sim")[0]["pid"];
  const pid_t live = sandbox_.starts("live")[0]["pid"];
  // Besides ending both processes, stop_all_engines removes both runtime files.
  stop_all_engines(state_);
  EXPECT_FALSE(process_alive(sim));
  EXPECT_FALSE(process_alive(live));
  EXPECT_FALSE(engine_running(state_, EngineMode::kSimulation));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.data_dir() / "runtime_paper.json"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.data_dir() / "runtime.json"));
}

TEST_F(Supervisor, EnsureLeavesTheLiveEngineOffWithoutItsGates) {
  sandbox_.accept_legal_terms();
  ensure_engines_running(app_, /*want_live=*/true);
  EXPECT_TRUE(engine_running(state_, EngineMode::kSimulation));
  EXPECT_FALSE(engine_running(state_, EngineMode::kLive));
  EXPECT_TRUE(sandbox_.starts("live").empty());
}

TEST_F(Supervisor, AnExitedEngineIsNotRunningAndIsReplaced) {
  // Makes the simulation engine exit by itself after 100 ms.
  sandbox_.script({{"sim", {{"exit_after_ms", 100}}}});
  ensure_engines_running(app_, false);
  ASSERT_TRUE(started("sim", 1));
  ASSERT_TRUE(quorvane::testing::eventually(
      [&] { return !engine_running(state_, EngineMode::kSimulation); }));
  // Clears the script, so the replacement engine stays up.
  sandbox_.script(nlohmann::json::object());
  ensure_engines_running(app_, false);
  ASSERT_TRUE(started("sim", 2));
  EXPECT_EQ(sandbox_.starts("sim").size(), 2u);
  EXPECT_TRUE(engine_running(state_, EngineMode::kSimulation));
}

TEST_F(Supervisor, StopsStillWorkOnPoisonedSlots) {
  ensure_engines_running(app_, false);
  ASSERT_TRUE(started("sim", 1));
  // The pid is taken before the slots are poisoned.
  const pid_t sim = sandbox_.starts("sim").at(0)["pid"];
  try {
    auto guard = state_.engine_slots.lock();
    throw std::runtime_error("failure while holding the slots");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_.engine_slots.poisoned());
  // engine_running still answers on poisoned slots.
  EXPECT_TRUE(engine_running(state_, EngineMode::kSimulation));
  stop_all_engines(state_);
  EXPECT_FALSE(process_alive(sim));
  // Exactly one term event shows the stop sent TERM once.
  EXPECT_EQ(sandbox_.events_of(sim, "term").size(), 1u);
}

}  // namespace
}  // namespace marrowind
