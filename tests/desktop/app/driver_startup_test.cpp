// The launch and the exit hooks through the driver: which engines the
// launch starts (and the page told of each one's port), a saved server,
// children left by the program it replaced, and the stops at window close,
// exit, end of input and a killed driver.
#include <fstream>

#include "engine/base/os/child_run.h"
#include "tests/desktop/support/driver_test_fixture.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool launch_finished(DriverProcess& driver) {
  return eventually(
      [&] { return driver.err_text().find("start-up task finished") != std::string::npos; });
}

class DriverStartup : public DriverTest {
 protected:
  // Both engines started by the launch and alive; their pids.
  std::pair<pid_t, pid_t> launch_both(DriverProcess& driver) {
    EXPECT_TRUE(eventually([&] {
      const json endpoints = driver.call("get_endpoints").value;
      return endpoints["sim"]["running"] == true && endpoints["live"]["running"] == true;
    }));
    EXPECT_TRUE(eventually([&] { return only_engine("sim") && only_engine("live"); }));
    return {only_engine("sim"), only_engine("live")};
  }
};

TEST(DriverStartupGates, TheLiveEngineStartsOnlyWithTermsAndCredentials) {
  const struct {
    const char* what;
    bool legal;
    const char* credential_file;
    bool live;
  } rows[] = {
      {"neither", false, nullptr, false},
      {"terms only", true, nullptr, false},
      {"credentials only", false, "configured", false},
      {"both, marker", true, "configured", true},
      {"both, credentials file", true, "credentials.json", true},
  };
  for (const auto& row : rows) {
    DesktopSandbox sandbox;
    if (row.legal) sandbox.accept_legal_terms();
    if (row.credential_file) {
      fs::create_directories(sandbox.user_dir());
      std::ofstream(sandbox.user_dir() / row.credential_file) << "file";
    }
    DriverProcess driver(sandbox.driver_options(/*startup=*/true));
    ASSERT_TRUE(launch_finished(driver)) << row.what;
    EXPECT_EQ(sandbox.starts("sim").size(), 1u) << row.what;
    EXPECT_EQ(sandbox.starts("live").size(), row.live ? 1u : 0u) << row.what;
    const json endpoints = driver.call("get_endpoints").value;
    EXPECT_TRUE(endpoints["sim"]["port"].is_number()) << row.what;  // the launch waited for it
    EXPECT_EQ(endpoints["live"]["running"], row.live) << row.what;
    // The page heard of each port as the launch saw it.
    std::vector<json> ready;
    for (const auto& line : driver.stdout_lines()) {
      const json message = json::parse(line, nullptr, false);
      if (message.is_object() && message.value("event", "") == "engine://ready") {
        ready.push_back(message["payload"]);
      }
    }
    std::vector<json> expected = {{{"mode", "simulation"}}};
    if (row.live) expected.push_back({{"mode", "live"}});
    EXPECT_EQ(ready, expected) << row.what;
  }
}

TEST_F(DriverStartup, ASavedServerStartsNothingButStillClearsTheWay) {
  sandbox_.save_server("admin@203.0.113.7");
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  sandbox_.write("runtime_paper.json", R"({"port": 4001})");
  sandbox_.write("runtime.json", R"({"port": 4002})");
  auto sim_stray = sandbox_.start_stray(
      sandbox_.stray_args(sandbox_.data_dir().string(), "veltrix_paper_state.json"));
  auto live_stray =
      sandbox_.start_stray(sandbox_.stray_args(sandbox_.data_dir().string(), "veltrix_state.json"));

  DriverProcess& driver = start_driver(/*startup=*/true);
  ASSERT_TRUE(launch_finished(driver));
  EXPECT_TRUE(sim_stray->wait(std::chrono::seconds(10)));
  EXPECT_TRUE(live_stray->wait(std::chrono::seconds(10)));
  EXPECT_FALSE(file_exists("runtime_paper.json"));
  EXPECT_FALSE(file_exists("runtime.json"));
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);  // the stray's own start only
  EXPECT_EQ(sandbox_.starts("live").size(), 1u);
  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], false);
  EXPECT_EQ(endpoints["server"]["host"], "admin@203.0.113.7");
}

TEST_F(DriverStartup, AnEngineThatEndsAtLaunchEndsTheLaunchsWaitAndIsLogged) {
  sandbox_.script({{"sim",
                    {{"publish", "never"},
                     {"exit_after_ms", 0},
                     {"exit_code", 1},
                     {"exit_message", "database or disk is full"}}}});
  DriverProcess& driver = start_driver(/*startup=*/true);
  ASSERT_TRUE(launch_finished(driver));  // not after its 90 s
  EXPECT_NE(driver.err_text().find("the simulation engine ended before it was ready (exit status "
                                   "1); its log says why: " +
                                   (sandbox_.data_dir() / "paper-bot.log").string()),
            std::string::npos)
      << driver.err_text();
}

// The updater's restart replaces the program in place, and the old one's
// children (its web processes, an engine still ending) become the new one's:
// here a script starts a child and then becomes the driver the same way.
TEST_F(DriverStartup, ChildrenOfTheProgramItReplacedAreCollected) {
  const fs::path child_pid_file = sandbox_.root() / "child.pid";
  const fs::path wrapper = sandbox_.root() / "replaced-program";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                            "/bin/true &\n"
                            "echo $! > \"$CHILD_PID_FILE\"\n"
                            "exec \"$DRIVER_PROGRAM\" \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  DriverOptions options = sandbox_.driver_options(/*startup=*/true);
  options.program = wrapper;
  options.env = {{"CHILD_PID_FILE", child_pid_file.string()},
                 {"DRIVER_PROGRAM", driver_binary().string()}};
  drivers_.push_back(std::make_unique<DriverProcess>(options));
  DriverProcess& driver = *drivers_.back();
  ASSERT_TRUE(launch_finished(driver)) << driver.err_text();

  const pid_t child = std::stoi(read_text(child_pid_file));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(child); }))
      << "the child of the replaced program stays a zombie of the driver";
  // Its own engine is still its own to watch.
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], true);
  EXPECT_TRUE(process_alive(only_engine("sim")));
}

TEST_F(DriverStartup, AppExitSignalsWithoutWaiting) {
  // The simulation ignores TERM; the live engine never publishes, so the
  // launch is still waiting for its port when the application exits.
  sandbox_.script({{"sim", {{"on_term", "ignore"}}}, {"live", {{"publish", "never"}}}});
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver(/*startup=*/true);
  const auto [sim, live] = launch_both(driver);

  driver.hook("app_exit");
  ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(sim, "term").empty(); }));
  EXPECT_EQ(sandbox_.events_of(sim, "term").size(), 1u);
  EXPECT_TRUE(process_alive(sim)) << "the hook cannot have waited for an engine ignoring TERM";
  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], false);
  EXPECT_EQ(endpoints["live"]["running"], false);

  driver.close_input();
  EXPECT_EQ(driver.wait_exit(std::chrono::seconds(20)), 0) << "the exit waited for the launch";
  // Without its application the engine ends by itself.
  ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(sim, "exit").empty(); }));
  EXPECT_EQ(sandbox_.events_of(sim, "exit")[0]["reason"], "supervisor gone");
  EXPECT_EQ(sandbox_.events_of(live, "exit").at(0)["reason"], "term");
}

TEST_F(DriverStartup, EndOfInputTermsBothEnginesOnce) {
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver(/*startup=*/true);
  const auto [sim, live] = launch_both(driver);
  driver.close_input();
  EXPECT_EQ(driver.wait_exit(), 0);
  for (pid_t pid : {sim, live}) {
    ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(pid, "exit").empty(); }));
    EXPECT_EQ(sandbox_.events_of(pid, "term").size(), 1u);
    EXPECT_EQ(sandbox_.events_of(pid, "exit")[0]["reason"], "term");
  }
  EXPECT_FALSE(file_exists("runtime_paper.json"));
  EXPECT_FALSE(file_exists("runtime.json"));
}

TEST_F(DriverStartup, AClosedWindowStopsBothAndTheDriverGoesOn) {
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver(/*startup=*/true);
  const auto [sim, live] = launch_both(driver);
  driver.hook("window_destroyed");
  for (pid_t pid : {sim, live}) {
    ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(pid, "exit").empty(); }));
    EXPECT_EQ(sandbox_.events_of(pid, "term").size(), 1u);
  }
  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], false);
  EXPECT_EQ(endpoints["live"]["running"], false);
  EXPECT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
}

TEST_F(DriverStartup, AKilledDriverLeavesNoEngineBehind) {
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver(/*startup=*/true);
  const auto [sim, live] = launch_both(driver);
  driver.kill_hard();
  for (pid_t pid : {sim, live}) {
    ASSERT_TRUE(eventually([&] { return !process_alive(pid); }));
    EXPECT_TRUE(sandbox_.events_of(pid, "term").empty());
    EXPECT_EQ(sandbox_.events_of(pid, "exit").at(0)["reason"], "supervisor gone");
  }
}

TEST(DriverProtocol, AnswersEveryLineItCannotServe) {
  DesktopSandbox sandbox;
  DriverProcess driver(sandbox.driver_options());
  driver.send_line(R"({"id":1,"hook":"window_opened"})");
  EXPECT_EQ(driver.wait_reply(1).err, "unknown hook \"window_opened\"");
  driver.send_line(R"({"id":2,"args":{}})");
  EXPECT_EQ(driver.wait_reply(2).err, "a line needs \"cmd\" (a command name) or \"hook\"");
  driver.send_line(R"({"id":3,"cmd":"stop_engine","args":{"mode":"sim"}} trailing)");
  driver.send_line(R"({"id":4,"cmd":"no_such_command"})");
  EXPECT_EQ(driver.wait_reply(4).err, "Command no_such_command not found");
  const auto lines = driver.stdout_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"({"id":null,"err":"each line must be one JSON object"})"),
            lines.end());
}

// A command line the driver can't follow ends it with status 2, a line naming what is wrong
// and the usage; asking for the usage ends it with 0.
TEST(DriverProtocol, ABadArgumentIsNamedBeforeTheUsage) {
  const std::string usage = "usage: marrowind-driver [--resources DIR] [--no-startup]\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--bogus"}, 2, "marrowind-driver: unknown argument '--bogus'\n" + usage},
      {{"--no-startup", "-x"}, 2, "marrowind-driver: unknown argument '-x'\n" + usage},
      {{"--resources"}, 2, "marrowind-driver: --resources needs a folder\n" + usage},
      {{"--help"}, 0, usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    quorvane::os::ChildRun run;
    run.argv = {driver_binary().string()};
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    run.limit = 30s;
    const quorvane::os::ChildResult result = quorvane::os::run_child(run);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace marrowind::testing
