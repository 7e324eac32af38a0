// Engines no slot knows about: which ones a start, a stop and the launch end
// (ours, by exact arguments) and which they leave alone.
#include <algorithm>

#include "tests/desktop/support/driver_test_fixture.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for engines that no slot of the driver knows about. Each test starts its strays first
// and the driver afterwards, so the driver meets them already running, and then checks which
// strays the driver ended.
class DriverStrays : public DriverTest {
 protected:
  // One stray engine. `what` labels it in failure messages, and `ended` is the fate the test
  // expects: true means the driver must end it, false means it must still be running.
  struct Stray {
    const char* what;
    std::unique_ptr<ChildUnderTest> process;
    bool ended;
  };

  // Starts a stray with the sandbox's usual arguments for data directory `dir` and state file
  // `state`. argv0 is passed on to start_stray, and an empty value keeps start_stray's default
  // program name.
  std::unique_ptr<ChildUnderTest> stray(const std::string& dir, const std::string& state,
                                        const std::string& argv0 = "") {
    return sandbox_.start_stray(sandbox_.stray_args(dir, state), argv0);
  }

  // Checks each stray against its expected fate. An ended stray must exit within ten seconds, but
  // a kept stray is only checked for running at that moment, so call this after the driver's
  // action has completed.
  void expect_fates(std::vector<Stray>& strays) {
    for (auto& s : strays) {
      if (s.ended) {
        EXPECT_TRUE(s.process->wait(std::chrono::seconds(10))) << s.what << " kept running";
      } else {
        EXPECT_TRUE(s.process->running()) << s.what << " was ended";
      }
    }
  }
};

// A sim start ends strays whose arguments name this data directory and the paper state file. It
// keeps strays that only share the directory as a prefix, strays with the other mode's state file,
// and a stray whose program path merely contains both texts.
TEST_F(DriverStrays, AStartEndsOnlyThatModesEnginesOfThisDataDirectory) {
  const std::string dir = sandbox_.data_dir().string();
  const std::string paper = "veltrix_paper_state.json";
  std::vector<Stray> strays;
  strays.push_back({"same mode", stray(dir, paper), true});
  strays.push_back({"same mode, trailing slash", stray(dir + "/", paper), true});
  // This stray is built by hand in the joined --flag=value form instead of through stray_args, and
  // it names this test process as its supervisor.
  strays.push_back({"same mode, --data-dir=",
                    sandbox_.start_stray({"--data-dir=" + dir, "--state=" + paper,
                                          "--supervisor-pid", std::to_string(getpid())}),
                    true});
  // This is the live mode's state file, so a sim start must leave this stray alone.
  strays.push_back({"other mode", stray(dir, "veltrix_state.json"), false});
  // dir + "-old" begins with the data directory's text, so only an exact directory match may end
  // it.
  strays.push_back({"extended directory", stray(dir + "-old", paper), false});
  strays.push_back({"wrapper naming both texts",
                    stray(dir, paper, "/usr/local/bin/run-quorvane-engine"), false});

  // The driver starts only after every stray is up, so start_engine is what has to find and end
  // them.
  DriverProcess& driver = start_driver();
  const DriverReply started = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(started.ok) << started.err;
  expect_fates(strays);
  // The first stray's exit record must give "term" as its reason. at(0) throws if no exit record
  // was written at all.
  EXPECT_EQ(sandbox_.events_of(strays[0].process->pid(), "exit").at(0)["reason"], "term");
  // The driver's engine: its start record may come a moment after the reply (and the strays'
  // records after its own).
  std::vector<pid_t> engines;
  // Gathers the pids of sim start records whose arguments include --start-paused, which this test
  // takes as the mark of the driver's own engine. It clears `engines` on every poll so repeated
  // calls don't collect duplicates, and it returns true once at least one pid is found.
  const auto drivers_engines = [&] {
    engines.clear();
    for (const auto& start : sandbox_.starts("sim")) {
      const auto args = start["args"].get<std::vector<std::string>>();
      if (std::find(args.begin(), args.end(), "--start-paused") != args.end()) {
        engines.push_back(start["pid"].get<pid_t>());
      }
    }
    return !engines.empty();
  };
  ASSERT_TRUE(eventually(drivers_engines)) << "the driver's engine never wrote its start record";
  // Exactly one such engine: the start must not launch two.
  ASSERT_EQ(engines.size(), 1u);
  // The new engine must survive the same sweep that ended the strays.
  EXPECT_TRUE(process_alive(engines[0]));
}

// A stray scripted to ignore SIGTERM must receive exactly one SIGTERM and then be killed.
TEST_F(DriverStrays, AStrayThatIgnoresTermIsKilled) {
  sandbox_.script({{"sim", {{"on_term", "ignore"}}}});
  auto ignoring = stray(sandbox_.data_dir().string(), "veltrix_paper_state.json");
  // Waits until the stray has written its start record, so the driver meets an engine that is
  // already up.
  ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(ignoring->pid(), "start").empty(); }));
  DriverProcess& driver = start_driver();
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
  // The expected status is 128 plus the signal number, so a kill gives 128 + 9 = 137.
  EXPECT_EQ(ignoring->wait(std::chrono::seconds(10)), 128 + SIGKILL);
  // Exactly one term event: the driver sends SIGTERM once before it escalates to SIGKILL.
  EXPECT_EQ(sandbox_.events_of(ignoring->pid(), "term").size(), 1u);
}

// With its start-up task on, the driver's launch ends strays of both modes in its own data
// directory and keeps strays of any other directory.
TEST_F(DriverStrays, TheLaunchEndsBothModesAndKeepsOtherDirectories) {
  const std::string dir = sandbox_.data_dir().string();
  std::vector<Stray> strays;
  strays.push_back({"simulation", stray(dir, "veltrix_paper_state.json"), true});
  strays.push_back({"live", stray(dir, "veltrix_state.json"), true});
  strays.push_back({"extended directory", stray(dir + "-old", "veltrix_state.json"), false});
  // This path is used only as text in the stray's arguments, as a data directory that differs from
  // the sandbox's.
  strays.push_back({"another home", stray("/tmp/elsewhere/Quorvane", "veltrix_state.json"), false});

  // startup=true runs the start-up task. Its end is seen only in the driver's stderr text, not in
  // any command reply.
  DriverProcess& driver = start_driver(/*startup=*/true);
  ASSERT_TRUE(eventually(
      [&] { return driver.err_text().find("start-up task finished") != std::string::npos; }));
  expect_fates(strays);
  // The count is two sim starts, the ended stray's and the launched engine's, so a second launched
  // engine or a restarted stray would raise it.
  EXPECT_EQ(sandbox_.starts("sim").size(), 2u);  // the stray's start and the new engine's
}

}  // namespace
}  // namespace marrowind::testing
