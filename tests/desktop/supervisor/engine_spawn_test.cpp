// What an engine child is given: its arguments per mode, and the
// environment without the credential and token variables.
#include "desktop/supervisor/engine_spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace marrowind {
namespace {

using Args = std::vector<std::string>;

// Every engine gets the common arguments, with --api-port 0 and the data directory. Simulation
// adds the paper database and state files, --dry-run, and --balance only when a balance is given.
// Live uses its own files and drops any balance. The supervisor pid is passed through as text.
TEST(EngineSpawn, ArgumentsPerMode) {
  const std::filesystem::path dir = "/home/ada/Library/Application Support/Quorvane";
  const Args common = {"--platform", "kalshi",     "--sports-mode", "--api-port",
                       "0",          "--data-dir", dir.string()};
  Args sim = common;
  for (const char* a :
       {"--db", "veltrix_paper_signals.db", "--state", "veltrix_paper_state.json", "--start-paused",
        "--supervisor-pid", "4242", "--disable-harvest", "--dry-run"}) {
    sim.push_back(a);
  }
  EXPECT_EQ(engine_arguments(dir, EngineMode::kSimulation, 4242, std::nullopt), sim);
  Args sim_with_balance = sim;
  sim_with_balance.insert(sim_with_balance.end(), {"--balance", "250.5"});
  EXPECT_EQ(engine_arguments(dir, EngineMode::kSimulation, 4242, "250.5"), sim_with_balance);

  Args live = common;
  for (const char* a : {"--db", "veltrix_signals.db", "--state", "veltrix_state.json",
                        "--start-paused", "--supervisor-pid", "4242", "--disable-harvest"}) {
    live.push_back(a);
  }
  EXPECT_EQ(engine_arguments(dir, EngineMode::kLive, 4242, "250.5"), live);  // never a balance
}

// Exactly five names are withheld, matched by the whole name. Longer names such as ..._OLD and
// VELTRIX_API_TOKENS are kept, as is an empty value, and the remaining order is unchanged.
TEST(EngineSpawn, EnvironmentWithholdsExactlyTheFiveVariables) {
  std::vector<std::string> entries = {"HOME=/home/ada",
                                      "KALSHI_API_KEY_ID=key-id",
                                      "KALSHI_PRIVATE_KEY_PATH=/keys/k.pem",
                                      "KALSHI_PRIVATE_KEY=-----BEGIN",
                                      "QUORVANE_ALLOW_ENV_CREDENTIALS=1",
                                      "VELTRIX_API_TOKEN=secret",
                                      "QUORVANE_KALSHI_HOST=http://127.0.0.1:9/trade-api/v2",
                                      "KALSHI_API_KEY_ID_OLD=kept",
                                      "VELTRIX_API_TOKENS=kept",
                                      "EMPTY="};
  // Built like environ: pointers into the strings of entries, which must outlive the call, ended
  // by a null pointer.
  std::vector<char*> environ_entries;
  for (auto& e : entries) environ_entries.push_back(e.data());
  environ_entries.push_back(nullptr);
  EXPECT_EQ(engine_environment(environ_entries.data()),
            (std::vector<std::string>{
                "HOME=/home/ada", "QUORVANE_KALSHI_HOST=http://127.0.0.1:9/trade-api/v2",
                "KALSHI_API_KEY_ID_OLD=kept", "VELTRIX_API_TOKENS=kept", "EMPTY="}));
}

TEST(EngineSpawn, FindsTheProgramUnderBinariesFirst) {
  // The pid in the directory name keeps concurrent runs apart. The directory is removed before the
  // text check.
  const auto dir = std::filesystem::temp_directory_path() / ("lookup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "binaries");
  // With only an empty binaries directory, nothing is found.
  EXPECT_EQ(locate_engine_binary(dir), std::nullopt);
  std::ofstream(dir / "quorvane-engine") << "";
  EXPECT_EQ(locate_engine_binary(dir), dir / "quorvane-engine");
  std::ofstream(dir / "binaries" / "quorvane-engine") << "";
  // Once binaries/ holds the program, it is preferred over the copy at the top level.
  EXPECT_EQ(locate_engine_binary(dir), dir / "binaries" / "quorvane-engine");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(engine_not_found_text(),
            "engine binary 'quorvane-engine' not found in the app bundle (looked in "
            "Resources/binaries/ and Resources/)");
}

}  // namespace
}  // namespace marrowind
