// The built engine's command line, seen from outside: exit statuses, where
// usage and errors go, and the start-up log lines of the data directory and
// the simulation lock.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::EngineProcess;
using testing::run_engine;

// A successful --help exits 0, writes the usage text to standard output and writes nothing to
// standard error.
TEST(EngineCommandLine, HelpPrintsUsageToStandardOutput) {
  const auto result = run_engine({"--help"});
  EXPECT_EQ(result.exit_status, 0);
  // rfind with start position 0 can only match at index 0, so this is a starts-with check.
  EXPECT_EQ(result.out.rfind("usage: quorvane-engine [-h] [--balance BALANCE]", 0), 0u)
      << result.out;
  EXPECT_NE(result.out.find("Veltrix v9 \xE2\x80\x94 Polymarket Auto-Trader (real edge sources)"),
            std::string::npos);
  EXPECT_NE(result.out.find("--api-token API_TOKEN"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

// Each bad command line must exit with status 2, print the usage to standard error followed by a
// program-prefixed error line, and leave standard output empty. The port and balance rows are
// range checks made before the engine binds or publishes anything.
TEST(EngineCommandLine, BadOptionsExitTwoWithUsageOnStandardError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--max-pos", "3.5"}, "argument --max-pos: invalid int value: '3.5'"},
      {{"--strategy", "foo"}, "argument --strategy: invalid choice: 'foo'"},
      {{"--nope"}, "unrecognized arguments: --nope"},
      {{"--balance"}, "argument --balance: expected one argument"},
      {{"positional"}, "unrecognized arguments: positional"},
      // Refused before anything is bound or published.
      {{"--api-port", "99999"},
       "argument --api-port: port 99999 is out of range (0 to 65535; 0: any free port)"},
      {{"--balance", "-5"},
       "argument --balance: starting balance -5.0 is out of range (an amount above 0)"},
  };
  for (const auto& [args, message] : cases) {
    const auto result = run_engine(args);
    EXPECT_EQ(result.exit_status, 2) << message;
    EXPECT_EQ(result.err.rfind("usage: quorvane-engine [-h]", 0), 0u) << result.err;
    // The leading newline makes the error message begin its own line after the usage text.
    EXPECT_NE(result.err.find("\nquorvane-engine: error: " + message), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// The variable's value is padded with spaces. The log line and the directory check both use the
// unpadded path, so the engine must trim it and create both nested folders.
TEST(EngineCommandLine, DryRunWithDataDirectoryFromTheEnvironment) {
  testing::TempDir tmp;
  const std::string dir = (tmp / "x" / "s").string();
  // No --data-dir on the command line: the variable names the folder.
  EngineProcess engine(testing::EngineCommand{.sports_mode = false}.args(),
                       {{"QUORVANE_DATA_DIR", "  " + dir + "  "},
                        {"HOME", tmp.path().string()},
                        {"KALSHI_API_KEY_ID", "key-id-that-must-not-be-used"},
                        {"QUORVANE_KALSHI_HOST", "http://127.0.0.1:9/trade-api/v2"}});

  const std::string lock_text =
      "[start] --dry-run: SIMULATION LOCK on \xE2\x80\x94 credentials will be ignored";
  // The lock warning marks a point where both lines have been logged, so the engine can be stopped
  // there.
  ASSERT_TRUE(engine.wait_for_log(lock_text, std::chrono::seconds(30))) << engine.err();
  // The engine may already have exited, so it is signalled only while it is still running.
  if (engine.running()) engine.signal(SIGTERM);
  engine.wait(std::chrono::seconds(30));

  const std::string err = engine.err();
  // Log lines have the form "HH:MM:SS [LEVEL] message". The data directory is logged at INFO, the
  // lock at WARNING.
  const std::regex data_line("(^|\n)\\d\\d:\\d\\d:\\d\\d \\[INFO\\] Data directory: " + dir + "\n");
  const std::regex lock_line(
      "(^|\n)\\d\\d:\\d\\d:\\d\\d \\[WARNING\\] \\[start\\] --dry-run: "
      "SIMULATION LOCK on \xE2\x80\x94 credentials will be ignored\n");
  std::smatch data_match, lock_match;
  ASSERT_TRUE(std::regex_search(err, data_match, data_line)) << err;
  ASSERT_TRUE(std::regex_search(err, lock_match, lock_line)) << err;
  EXPECT_LT(data_match.position(0), lock_match.position(0));  // data directory first
  EXPECT_TRUE(fs::is_directory(dir));
  // The key id from the environment never appears in standard error.
  EXPECT_EQ(err.find("key-id-that-must-not-be-used"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
