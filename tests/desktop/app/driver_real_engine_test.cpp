// The driver with the real quorvane-engine from the bundle, against the fake
// exchange: the simulation's control interface answers with the token of
// get_endpoints, a graceful stop leaves the final report and no runtime file
// (also in the middle of a slow scan), and a killed driver's engine ends by
// its watchdog.
#include <httplib.h>

#include "engine/base/clock.h"
#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/offline_env.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the fake exchange's market rows for one series: each game g gets the event
// "<series>-26MAR01G<g>" and two rows, HOM asking 56 and AWY asking 46. Prices are dollar strings;
// for ask 56 they are yes ask "0.5600", yes bid "0.5400", no ask "0.4600" (102-56) and no bid
// "0.4400" (100-56). The "0." plus number form needs a two-digit ask, which both asks are.
json game_rows(const std::string& series, int games) {
  json rows = json::array();
  for (int g = 0; g < games; ++g) {
    const std::string event = series + "-26MAR01G" + std::to_string(g);
    for (const auto& [team, ask] : {std::pair{"HOM", 56}, std::pair{"AWY", 46}}) {
      rows.push_back({{"ticker", event + "-" + team},
                      {"event_ticker", event},
                      {"status", "active"},
                      {"title", "HOM at AWY Winner?"},
                      {"yes_sub_title", team},
                      {"yes_ask_dollars", "0." + std::to_string(ask) + "00"},
                      {"yes_bid_dollars", "0." + std::to_string(ask - 2) + "00"},
                      {"no_ask_dollars", "0." + std::to_string(102 - ask) + "00"},
                      {"no_bid_dollars", "0." + std::to_string(100 - ask) + "00"},
                      {"volume_24h_fp", "2500.00"},
                      {"open_interest_fp", "900.00"},
                      {"close_time", quorvane::utc_iso_text(quorvane::now_seconds() + 12 * 3600)}});
    }
  }
  return rows;
}

// Runs the driver with the bundle's real engine against a fake exchange of 12 series with 2 games
// each, so every series offers 4 markets. sandbox_ and drivers_ come from DriverTest.
class DriverRealEngine : public DriverTest {
 protected:
  void SetUp() override {
    json series = json::array();
    for (int i = 0; i < 12; ++i) {
      const std::string ticker = "KXLEAGUE" + std::to_string(i) + "GAME";
      series.push_back({{"ticker", ticker}, {"title", "League game"}, {"category", "Sports"}});
      fake_.set_markets(ticker, game_rows(ticker, 2));
    }
    fake_.set_series(series);
  }

  // drivers_ owns each driver through unique_ptr, so the returned reference stays valid when more
  // drivers are pushed. The environment is replaced whole by the offline one for the sandbox home,
  // plus the exchange host pointed at the fake.
  DriverProcess& start_real_driver() {
    DriverOptions options = sandbox_.driver_options();
    options.resources.clear();  // the bundle's own folder, with the real engine
    options.env = quorvane::testing::offline_env(sandbox_.home());
    options.env["QUORVANE_KALSHI_HOST"] = fake_.base_url();
    drivers_.push_back(std::make_unique<DriverProcess>(options));
    return *drivers_.back();
  }

  std::string engine_log() const { return read_text(sandbox_.data_dir() / "paper-bot.log"); }

  // Parses with exceptions off, so text that is not a JSON object, or an object without pid, gives
  // 0. It must be read while the engine runs, because a clean stop removes runtime_paper.json.
  pid_t runtime_pid() const {
    const auto runtime =
        json::parse(read_text(sandbox_.data_dir() / "runtime_paper.json"), nullptr, false);
    return runtime.is_object() ? runtime.value("pid", 0) : 0;
  }

  // An ASSERT_TRUE here returns from this helper only, and the caller's test goes on. The stop
  // counts as graceful only when the engine's log has its final report and the driver's error
  // output has no "outlived TERM" line.
  void expect_clean_stop(DriverProcess& driver, pid_t engine) {
    const DriverReply stopped = driver.call("stop_engine", {{"mode", "sim"}});
    ASSERT_TRUE(stopped.ok) << stopped.err;
    EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], false);
    EXPECT_FALSE(file_exists("runtime_paper.json"));
    EXPECT_FALSE(process_alive(engine));
    EXPECT_NE(engine_log().find("FINAL REPORT"), std::string::npos) << engine_log();
    EXPECT_EQ(driver.err_text().find("outlived TERM"), std::string::npos) << driver.err_text();
  }

  quorvane::testing::FakeExchange fake_;
};

TEST_F(DriverRealEngine, TheSimulationServesStatusWithTheTokenAndStopsCleanly) {
  DriverProcess& driver = start_real_driver();
  const DriverReply started = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(started.ok) << started.err << "\n" << engine_log();
  const json endpoints = driver.call("get_endpoints").value;
  ASSERT_TRUE(endpoints["token"].is_string());
  // started.value is the port that the start command returns, and get_endpoints must publish the
  // same one.
  EXPECT_EQ(endpoints["sim"]["port"], started.value);

  // One client makes two requests: without an Authorization header the engine must answer 401, and
  // with the bearer token from get_endpoints it must answer 200 with a JSON object body.
  httplib::Client client("127.0.0.1", started.value.get<int>());
  const auto unauthorised = client.Get("/status");
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->status, 401);
  const auto status =
      client.Get("/status", {{"Authorization", "Bearer " + endpoints["token"].get<std::string>()}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_TRUE(json::parse(status->body, nullptr, false).is_object());

  // runtime_pid() is evaluated as an argument, before expect_clean_stop sends the stop, while
  // runtime_paper.json still exists.
  expect_clean_stop(driver, runtime_pid());
}

TEST_F(DriverRealEngine, AGracefulStopInTheMiddleOfASlowScanEndsByTerm) {
  // Slows every path the fake answers ("*"), so a scan is still in progress when the stop arrives.
  fake_.set_delay("*", 0.5);
  DriverProcess& driver = start_real_driver();
  const DriverReply started = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(started.ok) << started.err << "\n" << engine_log();
  const pid_t engine = runtime_pid();
  // Waits up to 30 seconds for the first /markets request, so the stop lands inside a scan rather
  // than before one.
  ASSERT_TRUE(fake_.wait_for_requests("/markets", 1, std::chrono::seconds(30)));
  expect_clean_stop(driver, engine);
}

TEST_F(DriverRealEngine, AKilledDriversEngineEndsByItsWatchdog) {
  DriverProcess& driver = start_real_driver();
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok) << engine_log();
  const pid_t engine = runtime_pid();
  ASSERT_TRUE(process_alive(engine));
  // From here nothing calls stop_engine. The engine must notice that its driver has gone and end
  // itself within 60 seconds, logging the "is gone" line and its final report.
  driver.kill_hard();
  ASSERT_TRUE(eventually([&] { return !process_alive(engine); }, std::chrono::seconds(60)))
      << engine_log();
  EXPECT_NE(engine_log().find("is gone — shutting down"), std::string::npos) << engine_log();
  EXPECT_NE(engine_log().find("FINAL REPORT"), std::string::npos);
}

}  // namespace
}  // namespace marrowind::testing
