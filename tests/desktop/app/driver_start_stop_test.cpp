// The engine commands through the driver with the fake engine: the shape of
// get_endpoints, the gate order of start_engine, starting over an alive or
// an exited engine, and the graceful stop.
#include <fstream>

#include "tests/desktop/support/driver_test_fixture.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DriverCommands : public DriverTest {
 protected:
  // The raw reply line of request `id`.
  std::string raw_reply(DriverProcess& driver, long id) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& line : driver.stdout_lines()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }

  void write_token(const std::string& text) {
    fs::create_directories(sandbox_.user_dir());
    std::ofstream(sandbox_.user_dir() / "api_token", std::ios::binary) << text;
  }
};

TEST_F(DriverCommands, EndpointsHaveEveryMemberInOrderAndNullsForAbsentValues) {
  write_token("tok-3b1d9\n");
  DriverProcess& driver = start_driver();
  const long id = driver.next_id();
  driver.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_endpoints"})");  // no args
  ASSERT_TRUE(driver.wait_reply(id).ok);
  const std::string dir = sandbox_.data_dir().string();
  EXPECT_EQ(raw_reply(driver, id), "{\"id\":" + std::to_string(id) +
                                       ",\"ok\":{\"token\":\"tok-3b1d9\","
                                       "\"sim\":{\"running\":false,\"port\":null,\"url\":null},"
                                       "\"live\":{\"running\":false,\"port\":null,\"url\":null},"
                                       "\"data_dir\":\"" +
                                       dir + "\",\"server\":null}}");

  write_token(" \n\t");
  EXPECT_TRUE(driver.call("get_endpoints").value["token"].is_null());
  fs::remove(sandbox_.user_dir() / "api_token");
  EXPECT_TRUE(driver.call("get_endpoints").value["token"].is_null());

  sandbox_.save_server("admin@203.0.113.7:2222");
  const long with_server = driver.next_id();
  driver.send_line(R"({"id":)" + std::to_string(with_server) + R"(,"cmd":"get_endpoints"})");
  ASSERT_TRUE(driver.wait_reply(with_server).ok);
  EXPECT_NE(raw_reply(driver, with_server)
                .find("\"server\":{\"host\":\"admin@203.0.113.7:2222\",\"url\":\"https://"
                      "203.0.113.7\",\"token\":\"server-token-1234\",\"version\":\"9.0.0\","
                      "\"installed_at\":1767225600,\"https_ok\":true}}}"),
            std::string::npos)
      << raw_reply(driver, with_server);
}

TEST_F(DriverCommands, StartChecksItsGatesInOrder) {
  DriverProcess& driver = start_driver();
  const std::string server_sentence =
      "Your bots run on your server (admin@203.0.113.7:2222), so this app doesn't run its own. "
      "To run them on this computer again, use \"Move the bots back\" on the Run on a server "
      "screen.";
  const std::string legal_sentence =
      "The licence and risk disclosure have not been accepted on this computer. Live trading "
      "stays disabled until they are.";
  const std::string credentials_sentence =
      "No exchange credentials saved. Add your API key on the Connection screen before starting "
      "the live bot.";

  sandbox_.save_server("admin@203.0.113.7:2222");
  EXPECT_EQ(driver.call("start_engine", {{"mode", "Live"}}).err, "unknown mode");
  EXPECT_EQ(driver.call("start_engine", {{"mode", "sim"}}).err, server_sentence);
  EXPECT_EQ(driver.call("start_engine", {{"mode", "live"}}).err, server_sentence);
  fs::remove(sandbox_.data_dir() / "server" / "server.json");

  EXPECT_EQ(driver.call("start_engine", {{"mode", "live"}}).err, legal_sentence);
  sandbox_.save_credentials_marker();
  EXPECT_EQ(driver.call("start_engine", {{"mode", "live"}}).err, legal_sentence);
  fs::remove(sandbox_.user_dir() / "configured");
  sandbox_.accept_legal_terms();
  EXPECT_EQ(driver.call("start_engine", {{"mode", "live"}}).err, credentials_sentence);
  EXPECT_TRUE(sandbox_.events().empty()) << "an engine started before its gates passed";

  std::ofstream(sandbox_.user_dir() / "credentials.json") << "{}";
  const DriverReply live = driver.call("start_engine", {{"mode", "live"}});
  ASSERT_TRUE(live.ok) << live.err;
  EXPECT_NE(only_engine("live"), 0);
  EXPECT_TRUE(sandbox_.starts("sim").empty());
}

TEST_F(DriverCommands, AnAliveEngineWithAPortIsAnsweredWithoutASpawn) {
  DriverProcess& driver = start_driver();
  const DriverReply first = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(first.ok) << first.err;
  const DriverReply again = driver.call("start_engine", {{"mode", "paper"}});
  ASSERT_TRUE(again.ok) << again.err;
  EXPECT_EQ(again.value, first.value);
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);

  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], true);
  EXPECT_EQ(endpoints["sim"]["port"], first.value);
  EXPECT_EQ(endpoints["sim"]["url"], "http://127.0.0.1:" + first.value.dump());
}

TEST_F(DriverCommands, AnAliveEngineWithoutAPortIsStarting) {
  sandbox_.script({{"sim", {{"publish", "never"}}}});
  DriverProcess& driver = start_driver(/*startup=*/true);  // the launch starts it
  ASSERT_TRUE(eventually([&] { return driver.call("get_endpoints").value["sim"]["running"]; }));
  EXPECT_EQ(driver.call("start_engine", {{"mode", "sim"}}).err, "engine is starting\u2026");
  ASSERT_TRUE(eventually([&] { return !sandbox_.starts("sim").empty(); }));
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
}

TEST_F(DriverCommands, AnEngineThatExitedByItselfIsCollectedAndReplaced) {
  sandbox_.script({{"sim", {{"exit_after_ms", 300}, {"exit_code", 3}}}});
  DriverProcess& driver = start_driver();
  const DriverReply first = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(first.ok) << first.err;
  const pid_t old_pid = only_engine("sim");
  ASSERT_TRUE(eventually([&] { return !process_alive(old_pid); }));

  // The slot, not the process, is reported.
  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], true);
  EXPECT_EQ(endpoints["sim"]["port"], first.value);  // what the runtime file still says

  sandbox_.script(json::object());
  const DriverReply second = driver.call("start_engine", {{"mode", "sim"}});
  ASSERT_TRUE(second.ok) << second.err;
  ASSERT_EQ(sandbox_.starts("sim").size(), 2u);
  EXPECT_TRUE(process_gone(old_pid)) << "the exited engine was not collected";
  EXPECT_TRUE(process_alive(sandbox_.starts("sim")[1]["pid"].get<pid_t>()));
}

TEST_F(DriverCommands, AnEngineThatNeverPublishesTimesOutAndKeepsRunning) {
  sandbox_.script({{"sim", {{"publish", "never"}}}});
  DriverProcess& driver = start_driver(/*startup=*/false, {{"MARROWIND_PORT_WAIT", "1"}});
  EXPECT_EQ(driver.call("start_engine", {{"mode", "sim"}}).err,
            "the simulation engine didn't start in time");
  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], true);
  EXPECT_TRUE(endpoints["sim"]["port"].is_null());
  EXPECT_TRUE(process_alive(only_engine("sim")));
  EXPECT_EQ(driver.call("start_engine", {{"mode", "sim"}}).err, "engine is starting\u2026");
}

TEST_F(DriverCommands, AnEngineThatEndsBeforeItsPortIsReportedAtOnceWithItsLog) {
  sandbox_.script({{"sim",
                    {{"publish", "never"},
                     {"exit_after_ms", 0},
                     {"exit_code", 1},
                     {"exit_message", "database or disk is full"}}},
                   {"live", {{"publish", "never"}, {"exit_after_ms", 0}, {"exit_code", 0}}}});
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver();
  const struct {
    const char* mode;
    const char* reason;
    const char* log;
  } rows[] = {
      {"sim", "the simulation engine ended before it was ready (exit status 1)", "paper-bot.log"},
      {"live", "the live engine ended before it was ready (exit status 0)", "bot.log"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const fs::path log = sandbox_.data_dir() / row.log;
    EXPECT_EQ(driver.call("start_engine", {{"mode", row.mode}}).err,
              std::string(row.reason) + "; its log says why: " + log.string());
    EXPECT_EQ(driver.call("get_endpoints").value[row.mode]["running"], true);  // the slot
  }
  EXPECT_NE(read_text(sandbox_.data_dir() / "paper-bot.log").find("database or disk is full"),
            std::string::npos);

  // The next start collects the ended engine and starts another.
  sandbox_.script(json::object());
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
  EXPECT_EQ(sandbox_.starts("sim").size(), 2u);
}

TEST_F(DriverCommands, ABadPortValueIsNoPort) {
  sandbox_.script({{"sim", {{"publish", "value"}, {"port_value", "8787"}}}});
  DriverProcess& driver = start_driver(/*startup=*/true);
  ASSERT_TRUE(eventually([&] { return file_exists("runtime_paper.json"); }));
  ASSERT_TRUE(eventually([&] { return driver.call("get_endpoints").value["sim"]["running"]; }));
  EXPECT_TRUE(driver.call("get_endpoints").value["sim"]["port"].is_null());
  EXPECT_EQ(driver.call("start_engine", {{"mode", "sim"}}).err, "engine is starting\u2026");
}

TEST_F(DriverCommands, StopSendsOneTermAndEmptiesTheSlot) {
  DriverProcess& driver = start_driver();
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
  const pid_t pid = only_engine("sim");
  const DriverReply stopped = driver.call("stop_engine", {{"mode", "simulation"}});
  ASSERT_TRUE(stopped.ok) << stopped.err;
  EXPECT_TRUE(stopped.value.is_null());
  EXPECT_EQ(sandbox_.events_of(pid, "term").size(), 1u);
  ASSERT_EQ(sandbox_.events_of(pid, "exit").size(), 1u);
  EXPECT_EQ(sandbox_.events_of(pid, "exit")[0]["reason"], "term");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(file_exists("runtime_paper.json"));
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], false);
}

TEST_F(DriverCommands, AnEngineIgnoringTermIsKilledAndCollected) {
  sandbox_.script({{"live", {{"on_term", "ignore"}}}});
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver();
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "live"}}).ok);
  const pid_t pid = only_engine("live");
  EXPECT_TRUE(driver.call("stop_engine", {{"mode", "live"}}).ok);
  EXPECT_EQ(sandbox_.events_of(pid, "term").size(), 1u);
  EXPECT_TRUE(sandbox_.events_of(pid, "exit").empty());  // ended by KILL
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(file_exists("runtime.json"));
}

TEST_F(DriverCommands, StopWithAnEmptySlotEndsStraysAndDeletesTheRuntimeFile) {
  sandbox_.write("runtime_paper.json", R"({"port": 4000})");
  auto stray = sandbox_.start_stray(
      sandbox_.stray_args(sandbox_.data_dir().string(), "veltrix_paper_state.json"));
  ASSERT_TRUE(eventually([&] { return !sandbox_.events_of(stray->pid(), "start").empty(); }));
  DriverProcess& driver = start_driver();
  const DriverReply stopped = driver.call("stop_engine", {{"mode", "sim"}});
  ASSERT_TRUE(stopped.ok) << stopped.err;
  EXPECT_TRUE(stopped.value.is_null());
  EXPECT_FALSE(file_exists("runtime_paper.json"));
  ASSERT_TRUE(stray->wait(std::chrono::seconds(10)));
  EXPECT_EQ(sandbox_.events_of(stray->pid(), "term").size(), 1u);
}

}  // namespace
}  // namespace marrowind::testing
