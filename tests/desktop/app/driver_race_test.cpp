// One engine per mode: the launch and a start command racing for the same
// slot never leave two engines on one state file, and the launch's clean-up
// of an earlier run neither ends the command's engine nor deletes the port
// it has just published.
#include "tests/desktop/support/driver_test_fixture.h"

namespace marrowind::testing {
namespace {

TEST(DriverRace, TheLaunchAndAStartCommandLeaveOneSimulationEngine) {
  for (int round = 0; round < 12; ++round) {
    DesktopSandbox sandbox;
    sandbox.script({{"sim", {{"publish_after_ms", 50 * (round % 4)}}}});
    DriverProcess driver(sandbox.driver_options(/*startup=*/true));
    const DriverReply reply = driver.call("start_engine", {{"mode", "sim"}});
    EXPECT_TRUE(reply.ok || reply.err == "engine is starting\u2026") << reply.err;
    ASSERT_TRUE(quorvane::testing::eventually(
        [&] { return driver.err_text().find("start-up task finished") != std::string::npos; }));
    const auto starts = sandbox.starts("sim");
    ASSERT_EQ(starts.size(), 1u) << "round " << round << ": two engines for one state file";
    EXPECT_TRUE(process_alive(starts[0]["pid"].get<pid_t>()));
    EXPECT_TRUE(sandbox.events("term").empty()) << "round " << round;
    EXPECT_TRUE(driver.call("get_endpoints").value["sim"]["port"].is_number()) << "round " << round;
  }
}

}  // namespace
}  // namespace marrowind::testing
