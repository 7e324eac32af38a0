// What an engine child receives from the driver (arguments, environment,
// marker, a runtime file cleared first, its output in the mode's log), and
// where the driver looks for the engine program.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/desktop/support/driver_test_fixture.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DriverSpawn : public DriverTest {};

std::vector<std::string> expected_args(const fs::path& data_dir, const std::string& mode,
                                       pid_t driver, const std::vector<std::string>& tail) {
  const bool sim = mode == "sim";
  std::vector<std::string> args = {"--platform",
                                   "kalshi",
                                   "--sports-mode",
                                   "--api-port",
                                   "0",
                                   "--data-dir",
                                   data_dir.string(),
                                   "--db",
                                   sim ? "veltrix_paper_signals.db" : "veltrix_signals.db",
                                   "--state",
                                   sim ? "veltrix_paper_state.json" : "veltrix_state.json",
                                   "--start-paused",
                                   "--supervisor-pid",
                                   std::to_string(driver),
                                   "--disable-harvest"};
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

TEST_F(DriverSpawn, EngineGetsItsArgumentsEnvironmentAndMarker) {
  sandbox_.write("paper_balance", "  250.5 \n");
  sandbox_.write("runtime_paper.json", R"({"port": 1})");  // stale, from an earlier run
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  const std::map<std::string, std::string> secrets = {
      {"KALSHI_API_KEY_ID", "key-id-7f3a"},
      {"KALSHI_PRIVATE_KEY_PATH", "/keys/secret-path.pem"},
      {"KALSHI_PRIVATE_KEY", "-----BEGIN PRIVATE KEY-----abc"},
      {"QUORVANE_ALLOW_ENV_CREDENTIALS", "1"},
      {"VELTRIX_API_TOKEN", "token-9c1e-never-shown"}};
  auto env = secrets;
  env["QUORVANE_KALSHI_HOST"] = "http://127.0.0.1:9/trade-api/v2";
  env["MARROWIND_TEST_VARIABLE"] = "passed on";
  DriverProcess& driver = start_driver(false, env);

  const DriverReply sim = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(sim.ok) << sim.err;
  const DriverReply live = driver.call("start_engine", {{"mode", "live"}});
  ASSERT_TRUE(live.ok) << live.err;

  const auto sim_start = sandbox_.starts("sim").at(0);
  EXPECT_NE(sim.value, 1) << "the stale runtime file was read";
  EXPECT_FALSE(sim_start["runtime_file_at_start"]) << "the stale runtime file was not deleted";
  EXPECT_EQ(
      sim_start["args"].get<std::vector<std::string>>(),
      expected_args(sandbox_.data_dir(), "sim", driver.pid(), {"--dry-run", "--balance", "250.5"}));
  EXPECT_EQ(sim_start["argv0"], sandbox_.engine_program().string());
  EXPECT_EQ(sim_start["marker"], "1");

  const auto live_start = sandbox_.starts("live").at(0);
  EXPECT_EQ(live_start["args"].get<std::vector<std::string>>(),
            expected_args(sandbox_.data_dir(), "live", driver.pid(), {}));
  EXPECT_EQ(live_start["marker"], "1");

  for (const auto& start : {sim_start, live_start}) {
    const json& child_env = start["env"];
    for (const auto& [name, value] : secrets) EXPECT_FALSE(child_env.contains(name)) << name;
    EXPECT_EQ(child_env.value("QUORVANE_KALSHI_HOST", ""), "http://127.0.0.1:9/trade-api/v2");
    EXPECT_EQ(child_env.value("MARROWIND_TEST_VARIABLE", ""), "passed on");
    EXPECT_EQ(child_env.value("HOME", ""), sandbox_.home().string());
  }

  driver.close_input();
  ASSERT_TRUE(driver.wait_exit());
  const std::string log = driver.err_text();
  for (const auto& [name, value] : secrets) {
    if (value.size() > 1) {
      EXPECT_EQ(log.find(value), std::string::npos) << name;
    }
  }
}

TEST_F(DriverSpawn, EngineOutputIsAppendedToTheModesLog) {
  sandbox_.write("paper-bot.log", "earlier run\n");
  DriverProcess& driver = start_driver();
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "paper"}}).ok);
  const pid_t pid = only_engine("sim");
  const fs::path log = sandbox_.data_dir() / "paper-bot.log";
  const std::string out_line = "fake engine sim pid " + std::to_string(pid) + ": standard output";
  const std::string err_line = "fake engine sim pid " + std::to_string(pid) + ": standard error";
  ASSERT_TRUE(eventually([&] {
    const std::string text = read_text(log);
    return text.find(out_line) != std::string::npos && text.find(err_line) != std::string::npos;
  })) << read_text(log);
  EXPECT_EQ(read_text(log).rfind("earlier run\n", 0), 0u);
  EXPECT_FALSE(file_exists("bot.log"));
}

TEST_F(DriverSpawn, AnUnwritableLogStillStartsTheEngine) {
  fs::create_directories(sandbox_.data_dir() / "paper-bot.log");  // a folder: cannot be opened
  DriverProcess& driver = start_driver();
  const DriverReply reply = driver.call("start_engine", {{"mode", "simulation"}});
  ASSERT_TRUE(reply.ok) << reply.err;
  EXPECT_TRUE(reply.value.is_number_unsigned());
  EXPECT_NE(only_engine("sim"), 0);
  EXPECT_TRUE(fs::is_directory(sandbox_.data_dir() / "paper-bot.log"));
}

class DriverLookup : public DriverTest {
 protected:
  fs::path top() const { return sandbox_.resources() / "quorvane-engine"; }
};

TEST_F(DriverLookup, PrefersBinariesThenTheTopOfTheResources) {
  fs::copy_file(sandbox_.engine_program(), top());
  DriverProcess& driver = start_driver();
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
  EXPECT_EQ(sandbox_.starts("sim").at(0)["argv0"], sandbox_.engine_program().string());
  ASSERT_TRUE(driver.call("stop_engine", {{"mode", "sim"}}).ok);

  fs::remove(sandbox_.engine_program());
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
  EXPECT_EQ(sandbox_.starts("sim").at(1)["argv0"], top().string());
}

TEST_F(DriverLookup, NoProgramRejectsBeforeAnythingHappens) {
  fs::remove(sandbox_.engine_program());
  sandbox_.write("runtime_paper.json", R"({"port": 1})");
  DriverProcess& driver = start_driver();
  const DriverReply reply = driver.call("start_engine", {{"mode", "sim"}});
  EXPECT_EQ(reply.err,
            "engine binary 'quorvane-engine' not found in the app bundle (looked in "
            "Resources/binaries/ and Resources/)");
  EXPECT_TRUE(file_exists("runtime_paper.json"));
  EXPECT_FALSE(file_exists(".veltrix_paper_pick_strategy"));
  const DriverReply endpoints = driver.call("get_endpoints");
  EXPECT_EQ(endpoints.value["sim"]["running"], false);
}

TEST_F(DriverLookup, AProgramThatCannotRunIsAStartFailure) {
  fs::permissions(sandbox_.engine_program(), fs::perms::owner_read | fs::perms::owner_write);
  DriverProcess& driver = start_driver();
  const DriverReply reply = driver.call("start_engine", {{"mode", "sim"}});
  EXPECT_EQ(reply.err, "couldn't start the simulation engine: Permission denied (os error 13)");
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], false);
  // Everything before the start itself has happened.
  EXPECT_TRUE(file_exists(".veltrix_paper_pick_strategy"));
}

}  // namespace
}  // namespace marrowind::testing
