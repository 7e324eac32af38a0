// Reading the published port from a mode's runtime file.
#include "desktop/engine_port.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

// Only a JSON integer from 0 to 65535 under "port" in a top-level object is taken; other keys are
// ignored. A string, a negative, any fraction (even 8787.0), 65536, null, a boolean, a missing
// key, cut-off text, an array and empty text all give nullopt.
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

// The simulation mode reads runtime_paper.json and the live mode reads runtime.json. A missing
// file gives nullopt.
TEST(EnginePort, ReadsEachModesOwnFile) {
  quorvane::testing::TempDir dir;
  std::ofstream(dir / "runtime_paper.json") << R"({"port": 5001})";
  std::ofstream(dir / "runtime.json") << R"({"port": 5002})";
  EXPECT_EQ(read_engine_port(dir.path(), EngineMode::kSimulation), 5001);
  EXPECT_EQ(read_engine_port(dir.path(), EngineMode::kLive), 5002);
  std::filesystem::remove(dir / "runtime.json");
  EXPECT_EQ(read_engine_port(dir.path(), EngineMode::kLive), std::nullopt);
}

// A port given as a string is never accepted, so a one-second wait ends with nullopt.
// port_or_timeout turns nullopt into a message naming the mode; port_or_starting gives a
// "starting" message for nullopt and passes a port through.
TEST(EnginePort, WaitGivesUpAfterItsSecondsAndNamesTheMode) {
  quorvane::testing::TempDir dir;
  std::ofstream(dir / "runtime_paper.json") << R"({"port": "soon"})";
  EXPECT_EQ(wait_for_engine_port(dir.path(), EngineMode::kSimulation, 1), std::nullopt);
  EXPECT_EQ(std::get<std::string>(port_or_timeout(std::nullopt, EngineMode::kSimulation)),
            "the simulation engine didn't start in time");
  EXPECT_EQ(std::get<std::string>(port_or_timeout(std::nullopt, EngineMode::kLive)),
            "the live engine didn't start in time");
  EXPECT_EQ(std::get<std::string>(port_or_starting(std::nullopt)), "engine is starting\u2026");
  EXPECT_EQ(std::get<std::uint16_t>(port_or_starting(7)), 7);
}

TEST(EnginePort, WaitReturnsAPortPublishedWhileWaiting) {
  quorvane::testing::TempDir dir;
  // The file appears about 300 ms in, well inside the 30-second limit, so the wait has to keep
  // reading after first finding no file. The join ends the thread before dir is removed.
  std::thread publisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(dir / "runtime.json") << R"({"port": 6123})";
  });
  EXPECT_EQ(wait_for_engine_port(dir.path(), EngineMode::kLive, 30), 6123);
  publisher.join();
}

}  // namespace
}  // namespace marrowind
