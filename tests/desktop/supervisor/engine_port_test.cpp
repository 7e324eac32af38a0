// Reading the published port from a mode's runtime file, waiting for it
// while the engine runs, and the sentences when there is none.
#include "desktop/supervisor/engine_port.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/base/os/child_spawn.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

// Only a JSON object whose "port" is an integer from 0 to 65535 gives a port, and 0 is accepted.
// Strings, fractions (even 8787.0), negatives, 65536, null, booleans, a missing key, half-written
// text, arrays and empty text all give nullopt.
TEST(EnginePort, TakesOnlyANonNegativeIntegerUpTo65535) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {R"({"port": 8787, "host": "0.0.0.0", "pid": 12, "paper": true})", 8787},
      {"{\n  \"port\": 41234\n}", 41234},
      {R"({"port": 65535})", 65535},
      {R"({"port": 0})", 0},
      {R"({"port": "8787"})", std::nullopt},
      {R"({"port": -1})", std::nullopt},
      {R"({"port": 8787.5})", std::nullopt},
      {R"({"port": 8787.0})", std::nullopt},
      {R"({"port": 65536})", std::nullopt},
      {R"({"port": null})", std::nullopt},
      {R"({"port": true})", std::nullopt},
      {R"({"host": "0.0.0.0"})", std::nullopt},
      {R"({"port": 87)", std::nullopt},  // half-written
      {R"([8787])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_from_runtime_text(c.text), c.port) << c.text;
}

// Simulation reads runtime_paper.json and live reads runtime.json. Removing the live file makes
// the read give nullopt, not the other mode's port.
TEST(EnginePort, ReadsEachModesOwnFile) {
  quorvane::testing::TempDir dir;
  std::ofstream(dir / "runtime_paper.json") << R"({"port": 5001})";
  std::ofstream(dir / "runtime.json") << R"({"port": 5002})";
  EXPECT_EQ(read_engine_port(dir.path(), EngineMode::kSimulation), 5001);
  EXPECT_EQ(read_engine_port(dir.path(), EngineMode::kLive), 5002);
  std::filesystem::remove(dir / "runtime.json");
  EXPECT_EQ(read_engine_port(dir.path(), EngineMode::kLive), std::nullopt);
}

// A child of this test (an engine stand-in), ended and collected at the end.
class Child {
 public:
  // Runs the script with /bin/sh without a PATH lookup. A spawn error of 0 is expected before the
  // pid is handed to a ChildProcess.
  explicit Child(const std::string& script) {
    quorvane::os::ChildSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", script};
    spec.search_path = false;
    const quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
    EXPECT_EQ(child.error, 0);
    handle_ = std::make_unique<ChildProcess>(child.pid);
  }
  // Kills and then waits, so the child is collected even when a test leaves it running.
  ~Child() {
    handle_->signal(SIGKILL);
    handle_->wait();
  }
  pid_t pid() const { return handle_->pid(); }
  ChildProcess& handle() { return *handle_; }

 private:
  std::unique_ptr<ChildProcess> handle_;
};

TEST(EnginePort, WaitGivesUpAfterItsSecondsAndNamesTheMode) {
  quorvane::testing::TempDir dir;
  // A port that never parses keeps the wait polling until its 1-second limit.
  std::ofstream(dir / "runtime_paper.json") << R"({"port": "soon"})";
  Child engine("exec sleep 30");
  const PortWait waited =
      wait_for_engine_port(dir.path(), EngineMode::kSimulation, engine.pid(), 1);
  EXPECT_EQ(waited.port, std::nullopt);
  EXPECT_FALSE(waited.ended);
  // The wait did not collect the still-running child.
  EXPECT_EQ(engine.handle().check(), ChildProcess::Check::kRunning);
  // The timeout and starting sentences for an absent port. A present port passes through
  // unchanged.
  EXPECT_EQ(std::get<std::string>(port_or_timeout(std::nullopt, EngineMode::kSimulation)),
            "the simulation engine didn't start in time");
  EXPECT_EQ(std::get<std::string>(port_or_timeout(std::nullopt, EngineMode::kLive)),
            "the live engine didn't start in time");
  EXPECT_EQ(std::get<std::string>(port_or_starting(std::nullopt)), "engine is starting\u2026");
  EXPECT_EQ(std::get<std::uint16_t>(port_or_starting(7)), 7);
}

TEST(EnginePort, WaitReturnsAPortPublishedWhileWaiting) {
  quorvane::testing::TempDir dir;
  Child engine("exec sleep 30");
  // The file appears about 300 ms into a wait that allows 30 s, so the port must come from
  // repeated polling.
  std::thread publisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(dir / "runtime.json") << R"({"port": 6123})";
  });
  EXPECT_EQ(wait_for_engine_port(dir.path(), EngineMode::kLive, engine.pid(), 30).port, 6123);
  publisher.join();
}

// However the engine ends before it publishes, the wait ends with it (long
// before its 300 s) and leaves the exit for the handle to collect.
TEST(EnginePort, WaitEndsWhenTheEngineEnds) {
  const struct {
    const char* script;
    bool collect_first;  // the handle collected the exit before the wait looked
    ChildEnd end;
  } cases[] = {
      {"exit 3", false, {.exit_code = 3, .signal = {}}},
      {"exit 0", false, {.exit_code = 0, .signal = {}}},
      {"kill -9 $$", false, {.exit_code = {}, .signal = SIGKILL}},
      {"exit 3", true, {.exit_code = {}, .signal = {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    quorvane::testing::TempDir dir;
    Child engine(c.script);
    // With collect_first the handle has already collected the exit, so the wait still sees the end
    // but learns neither an exit code nor a signal.
    if (c.collect_first) engine.handle().wait();
    const PortWait waited =
        wait_for_engine_port(dir.path(), EngineMode::kSimulation, engine.pid(), 300);
    EXPECT_EQ(waited.port, std::nullopt);
    ASSERT_TRUE(waited.ended);
    EXPECT_EQ(waited.ended->exit_code, c.end.exit_code);
    EXPECT_EQ(waited.ended->signal, c.end.signal);
    // The wait did not collect the exit, which is why the handle still reports kExited here.
    EXPECT_EQ(engine.handle().check(), ChildProcess::Check::kExited);  // collected only here
  }
}

// Simulation points at paper-bot.log and live at bot.log inside the data directory. The exit
// status or signal is given in parentheses, and the parentheses are left out when neither is
// known.
TEST(EnginePort, AnEndedEngineIsNamedWithHowItEndedAndItsLog) {
  const std::filesystem::path dir = "/data/Quorvane";
  const struct {
    EngineMode mode;
    ChildEnd end;
    const char* text;
  } cases[] = {
      {EngineMode::kSimulation,
       {.exit_code = 1, .signal = {}},
       "the simulation engine ended before it was ready (exit status 1); its log says why: "
       "/data/Quorvane/paper-bot.log"},
      {EngineMode::kLive,
       {.exit_code = {}, .signal = 9},
       "the live engine ended before it was ready (signal 9); its log says why: "
       "/data/Quorvane/bot.log"},
      {EngineMode::kLive,
       {},
       "the live engine ended before it was ready; its log says why: /data/Quorvane/bot.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_ended_text(dir, c.mode, c.end), c.text);
}

// Only a whole number that is not negative replaces 45, and 0 counts. Unset, empty, negative,
// fractional or wordy values all fall back to 45.
TEST(EnginePort, TheStartWaitIs45SecondsUnlessTheTestSettingGivesWholeSeconds) {
  const struct {
    const char* value;  // nullptr: unset
    int seconds;
  } cases[] = {
      {nullptr, 45}, {"", 45}, {"2", 2}, {"0", 0}, {"-1", 45}, {"1.5", 45}, {"soon", 45},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("MARROWIND_PORT_WAIT", c.value, 1);
    } else {
      ::unsetenv("MARROWIND_PORT_WAIT");
    }
    // The value (or "unset") names the failing case.
    EXPECT_EQ(start_port_wait_seconds(), c.seconds) << (c.value ? c.value : "unset");
  }
  ::unsetenv("MARROWIND_PORT_WAIT");
}

}  // namespace
}  // namespace marrowind
