// The command layer's front: names, argument checks before any body, the
// rejections of commands this build does not carry out yet, and server_info.
#include "desktop/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "desktop/commands/command_table.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

using nlohmann::json;

// Runs commands through dispatch_command against an app whose data directory is a fresh temporary
// folder, so every test starts with no saved state.
class Dispatcher : public ::testing::Test {
 protected:
  // Turns the callback into a blocking call. The callback fulfils the promise on whichever thread
  // the body ran, and the test fails with the command's name if no answer arrives within 30
  // seconds.
  CommandResult call(const std::string& name, const json& args) {
    std::promise<CommandResult> answer;
    dispatch_command(app_, name, args, [&](CommandResult r) { answer.set_value(std::move(r)); });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  }

  // Requires the command to fail and returns its error text.
  std::string rejection(const std::string& name, const json& args) {
    const CommandResult result = call(name, args);
    EXPECT_FALSE(result.ok) << name << " " << args.dump();
    return result.error;
  }

  // Declaration order matters: dir_ comes before state_ and app_, which are built from its path,
  // so it is made first and removed last.
  quorvane::testing::TempDir dir_;
  AppState state_{dir_.path()};
  DesktopApp app_{dir_ / "resources", state_, nullptr};
};

// Each command with the thread its body runs on: the main thread, one at a time, or the
// command pool (the updates and the server work that may take minutes).
TEST_F(Dispatcher, KnowsExactlyTheFourteenCommandsAndWhereEachRuns) {
  using T = CommandThread;
  // Pairs are copied in table order, so the comparison checks the order as well as the names and
  // threads.
  std::vector<std::pair<std::string, CommandThread>> commands;
  for (const auto& entry : command_table()) commands.emplace_back(entry.name, entry.thread);
  EXPECT_EQ(commands, (std::vector<std::pair<std::string, CommandThread>>{
                          {"get_endpoints", T::kMain},
                          {"start_engine", T::kMain},
                          {"stop_engine", T::kMain},
                          {"reset_simulation", T::kMain},
                          {"legal_status", T::kMain},
                          {"record_legal_acceptance", T::kMain},
                          {"check_update", T::kPool},
                          {"install_update", T::kPool},
                          {"server_key", T::kMain},
                          {"server_info", T::kMain},
                          {"server_log", T::kMain},
                          {"server_install", T::kPool},
                          {"server_control", T::kPool},
                          {"server_disconnect", T::kPool}}));
  // Names are matched exactly, case included. The empty name leaves two spaces in the message.
  EXPECT_EQ(rejection("Get_Endpoints", json::object()), "Command Get_Endpoints not found");
  EXPECT_EQ(rejection("", json::object()), "Command  not found");
}

// Each error names the first key that fails. A key written in other case counts as missing, and an
// argument list that isn't an object fails before any key is checked.
TEST_F(Dispatcher, ChecksArgumentsBeforeAnyBody) {
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"start_engine", json::object(),
       "invalid args `mode` for command `start_engine`: command start_engine missing required key "
       "mode"},
      {"stop_engine",
       {{"Mode", "sim"}},
       "invalid args `mode` for command `stop_engine`: command stop_engine missing required key "
       "mode"},
      {"start_engine",
       {{"mode", 5}},
       "invalid args `mode` for command `start_engine`: invalid type: integer `5`, expected a "
       "string"},
      {"stop_engine",
       {{"mode", nullptr}},
       "invalid args `mode` for command `stop_engine`: invalid type: null, expected a string"},
      {"reset_simulation",
       {{"balance", "500"}},
       "invalid args `balance` for command `reset_simulation`: invalid type: string \"500\", "
       "expected a number"},
      {"server_install",
       {{"host", "203.0.113.7"}},
       "invalid args `bring` for command `server_install`: command server_install missing "
       "required key bring"},
      {"server_install",
       {{"host", "203.0.113.7"}, {"bring", 1}},
       "invalid args `bring` for command `server_install`: invalid type: integer `1`, expected a "
       "boolean"},
      {"server_control",
       {{"mode", "live"}, {"action", json::array()}},
       "invalid args `action` for command `server_control`: invalid type: sequence, expected a "
       "string"},
      {"server_disconnect",
       {{"moveBack", "yes"}},
       "invalid args `moveBack` for command `server_disconnect`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"start_engine", json::array({"sim"}),
       "invalid args for command `start_engine`: the arguments must be a JSON object"},
  };
  // None of these reach a command's body, so none of them starts an engine or touches a server.
  for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.args), c.error) << c.command;
}

// Passing the checks with an extra key shows that unknown keys are ignored. The answer then comes
// from the body's first gate, the legal acceptance this fresh directory lacks.
TEST_F(Dispatcher, ServerInstallReachesItsBodyPastTheArgumentCheck) {
  // Keys it doesn't use are ignored; its first gate answers.
  EXPECT_EQ(rejection("server_install", {{"host", "203.0.113.7"}, {"bring", true}, {"unused", 1}}),
            "Accept the licence and risk disclosure first (switch to Live once to see them) — a "
            "server runs your live bot too.");
}

TEST_F(Dispatcher, ModeTextsAreExact) {
  // Only exact mode texts pass; other case, empty text, a trailing space and unknown words all get
  // the same message from both commands.
  for (const char* mode : {"Live", "", "SIM", "paper ", "real"}) {
    EXPECT_EQ(rejection("start_engine", {{"mode", mode}}), "unknown mode") << mode;
    EXPECT_EQ(rejection("stop_engine", {{"mode", mode}}), "unknown mode") << mode;
  }
}

TEST_F(Dispatcher, ServerInfoRepliesWithTheRecordOrNull) {
  // With no server.json yet, the reply is ok with a null value.
  CommandResult none = call("server_info", json::object());
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  std::filesystem::create_directories(dir_ / "server");
  // The file puts https_ok first, but the reply puts it last, so server_info re-serialises the
  // record in its own field order instead of echoing the file.
  std::ofstream(dir_ / "server" / "server.json")
      << R"({"https_ok": true, "host": "h", "url": "u", "token": "t", "version": "v",
             "installed_at": 7})";
  CommandResult saved = call("server_info", json::object());
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.value.dump(),
            R"({"host":"h","url":"u","token":"t","version":"v","installed_at":7,"https_ok":true})");
}

}  // namespace
}  // namespace marrowind
