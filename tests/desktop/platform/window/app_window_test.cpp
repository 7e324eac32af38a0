// marrowind itself under Xvfb and a session bus: its one window, the engines
// it starts with it, a second launch (with and without the bus), and the
// ways it ends (the window destroyed or closed, TERM, INT), each of which
// stops both engines at once.
#include <httplib.h>

#include "tests/desktop/platform/window/window_test_fixture.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/offline_env.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A session bus address nothing answers on: as if there were no bus.
const std::map<std::string, std::string> kNoBus = {
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/marrowind-test-bus"}};

// Fixture for launching marrowind itself: each test starts from a sandbox where the legal terms
// are already accepted and a credentials marker is saved, and it checks engine state through the
// sandbox's start records and the runtime files in the data directory.
class AppWindow : public WindowTest {
 protected:
  void SetUp() override {
    sandbox_.accept_legal_terms();
    sandbox_.save_credentials_marker();
  }

  // Both engines started and their ports published.
  bool engines_up() const {
    // Each mode needs exactly one recorded start, so a duplicate start keeps this false rather
    // than passing: sim started twice gives size 2, and the whole check fails even if both files
    // exist.
    return sandbox_.starts("sim").size() == 1 && sandbox_.starts("live").size() == 1 &&
           fs::exists(sandbox_.data_dir() / "runtime_paper.json") &&
           fs::exists(sandbox_.data_dir() / "runtime.json");
  }

  pid_t engine_pid(const std::string& mode) const {
    const auto starts = sandbox_.starts(mode);
    // Gives 0 unless the mode has exactly one start record, so the pid is never taken from an
    // ambiguous or missing start.
    return starts.size() == 1 ? starts.front()["pid"].get<pid_t>() : 0;
  }

  WindowProcess& launch_app(std::map<std::string, std::string> env = {}) {
    // The default empty map launches with no added environment.
    return launch(marrowind_binary(), std::move(env));
  }
};

TEST_F(AppWindow, OpensOneWindowAndStartsEachEngineOnce) {
  launch_app();
  const std::string window = the_window();
  ASSERT_FALSE(window.empty());
  const auto shape = window_shape(window);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 1280);
  EXPECT_EQ(shape->height, 860);
  EXPECT_TRUE(shape->viewable);
  EXPECT_EQ(minimum_size(window), std::make_pair(980, 640));

  // Polled through eventually, then the counts are checked again so that a failure names which
  // engine started a wrong number of times.
  ASSERT_TRUE(eventually([&] { return engines_up(); }));
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
  EXPECT_EQ(sandbox_.starts("live").size(), 1u);
  // No "term" event means neither engine was told to stop while the window was up.
  EXPECT_TRUE(sandbox_.events("term").empty());
}

TEST_F(AppWindow, WithoutADisplayItEndsSayingSoAndStartsNothing) {
  // The third argument leaves DISPLAY and WAYLAND_DISPLAY out of the child's environment, so there
  // is no display to build a window on.
  auto& app = launch(marrowind_binary(), {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  const auto status = app.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(app.err_text().find("error while building Quorvane"), std::string::npos)
      << app.err_text();
  // An empty event log means no engine recorded anything at all, so none was started.
  EXPECT_TRUE(sandbox_.events().empty());
}

// A window manager, so that the window can be minimised and brought back.
class WithWindowManager : public AppWindow {
 protected:
  void SetUp() override {
    AppWindow::SetUp();
    // command -v prints nothing when openbox is absent, so the test is skipped rather than failed.
    if (run_tool("command -v openbox").empty()) GTEST_SKIP() << "openbox is not installed";
    // --sm-disable keeps openbox from connecting to a session manager.
    manager_ = std::make_unique<ChildUnderTest>(
        "/usr/bin/openbox", std::vector<std::string>{"openbox", "--sm-disable"});
    // An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the
    // screen, so the tests wait for it before minimising anything.
    ASSERT_TRUE(eventually([] {
      return run_tool("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
             std::string::npos;
    }));
  }
  void TearDown() override {
    // The application is torn down first, and the window manager is stopped only afterwards, when
    // the unique_ptr is reset.
    AppWindow::TearDown();
    manager_.reset();
  }
  std::unique_ptr<ChildUnderTest> manager_;
};

TEST_F(WithWindowManager, SecondLaunchBringsTheWindowBackAndStartsNoEngine) {
  launch_app();
  const std::string window = the_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return engines_up(); }));

  // act_until repeats the minimise request until the window reports itself unviewable.
  ASSERT_TRUE(
      act_until([&] { minimise_window(window); }, [&] { return !window_shape(window)->viewable; }));

  auto& second = launch_app();
  // The second launch must exit 0 and leave the first instance's engines alone; the start counts
  // below show that no engine was started again.
  EXPECT_EQ(second.wait_exit(), 0) << second.err_text();
  EXPECT_TRUE(eventually([&] { return window_shape(window)->viewable; }));
  EXPECT_TRUE(eventually([&] { return focused_window() == window; }))
      << "focus on " << focused_window() << ", the window is " << window;
  // Exactly one visible Marrowind window, the first one, so the second launch opened none.
  EXPECT_EQ(visible_windows("Marrowind"), std::vector<std::string>{window});
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
  EXPECT_EQ(sandbox_.starts("live").size(), 1u);
  EXPECT_TRUE(sandbox_.events("term").empty());
}

TEST_F(AppWindow, WithoutASessionBusTheDataDirectoryLockKeepsOneInstance) {
  launch_app(kNoBus);
  const std::string window = the_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return engines_up(); }));

  // The first round launches again without a bus; the second uses the default environment, so even
  // a launch that could reach a bus must still be turned away by the data directory lock.
  for (const auto& env : {kNoBus, std::map<std::string, std::string>{}}) {
    auto& again = launch_app(env);
    EXPECT_EQ(again.wait_exit(), 0) << again.err_text();
    EXPECT_NE(again.err_text().find("already running"), std::string::npos) << again.err_text();
  }
  EXPECT_EQ(visible_windows("Marrowind"), std::vector<std::string>{window});
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
  EXPECT_EQ(sandbox_.starts("live").size(), 1u);
  EXPECT_TRUE(sandbox_.events("term").empty());
}

// How the application is ended, from outside.
enum class Ending { kWindowDestroyed, kCloseRequest, kTerm, kInt };

// Gives each instantiated case a readable suffix, for example
// AppEnding.StopsBothEnginesAtOnceAndEnds/Term; the final return is reached only for a value
// outside the enum.
std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
  switch (info.param) {
    case Ending::kWindowDestroyed:
      return "WindowDestroyed";
    case Ending::kCloseRequest:
      return "CloseRequest";
    case Ending::kTerm:
      return "Term";
    case Ending::kInt:
      return "Int";
  }
  return "";
}

class AppEnding : public AppWindow, public ::testing::WithParamInterface<Ending> {};

// The fakes ignore TERM, so they end only because the application is gone
// (their watch of its pid): the application signalled them and did not wait
// for them, and never killed them.
TEST_P(AppEnding, StopsBothEnginesAtOnceAndEnds) {
  // Both fakes are scripted to ignore TERM, so an exit recorded with reason "supervisor gone" can
  // only come from their watch of the application's pid.
  sandbox_.script({{"sim", {{"on_term", "ignore"}}}, {"live", {{"on_term", "ignore"}}}});
  auto& app = launch_app();
  const std::string window = the_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return engines_up(); }));

  switch (GetParam()) {
    case Ending::kWindowDestroyed:
      destroy_window(window);
      break;
    case Ending::kCloseRequest:
      request_close(window);
      break;
    case Ending::kTerm:
      app.signal(SIGTERM);
      break;
    case Ending::kInt:
      app.signal(SIGINT);
      break;
  }
  // Every ending, the signals included, must give exit status 0.
  EXPECT_EQ(app.wait_exit(), 0) << app.err_text();
  EXPECT_TRUE(visible_windows("Marrowind").empty());
  for (const std::string mode : {"sim", "live"}) {
    // Read after the application has ended; the start records stay in the sandbox, so the pid is
    // still found.
    const pid_t engine = engine_pid(mode);
    EXPECT_FALSE(sandbox_.events_of(engine, "term").empty()) << mode;
    // The exit is polled because a fake notices the application is gone only some time after it
    // exits.
    ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(engine, "exit").empty(); })) << mode;
    EXPECT_EQ(sandbox_.events_of(engine, "exit").front()["reason"], "supervisor gone") << mode;
  }
  // Both runtime files are gone once the application has ended.
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "runtime_paper.json"));
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "runtime.json"));
}

INSTANTIATE_TEST_SUITE_P(Endings, AppEnding,
                         ::testing::Values(Ending::kWindowDestroyed, Ending::kCloseRequest,
                                           Ending::kTerm, Ending::kInt),
                         ending_name);

// The bundle as built, with the real engine: the simulation engine's
// control interface answers with the token the engine saved for this user.
using RealEngineWindow = WindowTest;

TEST_F(RealEngineWindow, TheSimulationEngineAnswersWithTheSavedToken) {
  quorvane::testing::FakeExchange exchange;
  // The offline environment is rooted at the sandbox's HOME, and the exchange host is pointed at
  // the in-process fake.
  auto env = quorvane::testing::offline_env(sandbox_.home());
  env["QUORVANE_KALSHI_HOST"] = exchange.base_url();
  // Built directly rather than through launch, so this process belongs to the test body and is
  // destroyed when it ends.
  WindowProcess app(WindowLaunch{marrowind_binary(), sandbox_.home(), env, {}});
  ASSERT_FALSE(the_window().empty());

  json runtime;
  // parse with exceptions off returns a discarded value for a missing or half-written file, so
  // is_object is false and polling goes on, for up to 90 seconds.
  ASSERT_TRUE(eventually(
      [&] {
        runtime =
            json::parse(read_text(sandbox_.data_dir() / "runtime_paper.json"), nullptr, false);
        return runtime.is_object() && runtime.contains("port");
      },
      std::chrono::seconds(90)))
      << app.err_text();
  std::string token = read_text(sandbox_.user_dir() / "api_token");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  ASSERT_FALSE(token.empty());

  httplib::Client client("127.0.0.1", runtime["port"].get<int>());
  // Without an Authorization header the engine must answer 401.
  const auto refused = client.Get("/status");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const auto status = client.Get("/status", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // value("running", false) treats a missing or unparsable field as false.
  EXPECT_EQ(json::parse(status->body, nullptr, false).value("running", false), true);

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0) << app.err_text();
}

}  // namespace
}  // namespace marrowind::testing
