// The server commands through the driver: the app's key on a fresh home, the install
// log, and, against a real OpenSSH server (tests/fakes/ssh_server), restarting and
// reading the remote bots, a server whose host key changed, moving the bots home and
// forgetting a server that is down.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "desktop/account/account_files.h"
#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/fakes/ssh_server.h"
#include "tests/support/held_port.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::SshServer;

// The reply error when the server's host key no longer matches the saved one; control() prefixes
// it with "rejected: ".
const char* kChanged =
    "The server at that address isn't the one this app set up before (it was rebuilt or the "
    "address was reused). Use Forget this server, then install again.";
const char* kMovedBack = "The bots are stopped on the server and running on this computer again.";
// Appended to kMovedBack, hence the leading space, only when local files were kept as backups.
const char* kBackupsKept = " This computer's older copies were kept as .bak files.";

// Each unit runs as marrowind in the server's data dir and writes "<word> bot up" to its journal
// once started, and the tests wait for that line.
std::string unit_text(const std::string& word) {
  return "[Unit]\nDescription=Marrowind " + word +
         " bot\n\n[Service]\nUser=marrowind\nWorkingDirectory=/home/marrowind/data\n"
         "ExecStart=/bin/bash -c 'echo " +
         word + " bot up; while true; do sleep 0.1; done'\n";
}

// Opens in binary mode and truncates, so NUL and 0xff bytes land as given and no tail of an
// earlier, longer file remains.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Uses lstat, so a symlink's own mode is read, masked to the permission and special bits. On
// failure the EXPECT reports it and the zeroed mode is returned.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST_F(DriverTest, TheServerKeyIsMadeOnceInAPrivateFolder) {
  DriverProcess& driver = start_driver();
  const DriverReply first = driver.call("server_key");
  ASSERT_TRUE(first.ok) << first.err;
  const std::string line = first.value.get<std::string>();
  // The public line must be an ed25519 key with the comment marrowind-app. A second call returning
  // the same line shows that the key is made only once.
  EXPECT_TRUE(std::regex_match(line, std::regex("ssh-ed25519 [A-Za-z0-9+/=]+ marrowind-app")))
      << line;
  EXPECT_EQ(driver.call("server_key").value, line);
  // The folder must be 0700, and the private key must have no group or other bits.
  EXPECT_EQ(mode_of(sandbox_.data_dir() / "server"), 0700u);
  EXPECT_EQ(mode_of(sandbox_.data_dir() / "server" / "id_ed25519") & 077, 0u);
}

TEST_F(DriverTest, TheInstallLogIsReadWholeAndEmptyWhenMissingOrNotText) {
  DriverProcess& driver = start_driver();
  // A missing file gives an empty string, and whole text keeps its blank lines and non-ASCII
  // characters. A file with an invalid UTF-8 sequence also gives an empty string.
  EXPECT_EQ(driver.call("server_log").value, "");
  fs::create_directories(sandbox_.data_dir() / "server");
  write_bytes(sandbox_.data_dir() / "server" / "install.log", "==> Connecting\n  working…\n\n");
  EXPECT_EQ(driver.call("server_log").value, "==> Connecting\n  working…\n\n");
  write_bytes(sandbox_.data_dir() / "server" / "install.log", "half \xE2\x80 a character");
  EXPECT_EQ(driver.call("server_log").value, "");
}

TEST_F(DriverTest, ForgettingAServerThatIsDownStartsOnlyTheSimulation) {
  // The port is taken and then released, so nothing listens there and the saved server is down.
  quorvane::testing::HeldPort closed;
  closed.release();
  sandbox_.save_server("root@127.0.0.1:" + std::to_string(closed.port()));
  // Terms and credentials are in place, yet after forgetting only the simulation may start.
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver();
  EXPECT_EQ(driver.call("server_disconnect", {{"moveBack", false}}).value,
            "This app has forgotten the server. Anything still running there keeps running.");
  // Forgetting removes server.json and known_hosts without reaching the server.
  EXPECT_FALSE(file_exists("server/server.json"));
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "server" / "known_hosts"));
  ASSERT_TRUE(
      eventually([&] { return driver.call("get_endpoints").value["sim"]["running"] == true; }));
  EXPECT_TRUE(driver.call("get_endpoints").value["server"].is_null());
  EXPECT_TRUE(sandbox_.starts("live").empty());
}

// The driver's data directory with a saved server that the test ssh server plays.
class DriverWithServer : public DriverTest {
 protected:
  // The key is not authorised here; connected_driver lets the driver make it and then authorises
  // it.
  void SetUp() override {
    if (const std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    quorvane::testing::SshServerOptions options;
    options.with_marrowind_user = true;
    server_ = std::make_unique<SshServer>(options);
    server_->install_unit("marrowind-live", unit_text("live"));
    server_->install_unit("marrowind-paper", unit_text("paper"));
    fs::create_directories(server_data());
    sandbox_.save_server(server_->address());
  }

  // The driver, its key accepted by the server.
  DriverProcess& connected_driver() {
    DriverProcess& driver = start_driver();
    const DriverReply key = driver.call("server_key");
    EXPECT_TRUE(key.ok) << key.err;
    server_->authorize_key(key.value.get<std::string>());
    return driver;
  }

  fs::path server_data() const { return server_->outside_path("/home/marrowind/data"); }
  // Returns either the reply text or "rejected: " plus the error, so one comparison checks both
  // outcomes.
  std::string control(DriverProcess& driver, const std::string& mode, const std::string& action) {
    const DriverReply reply = driver.call("server_control", {{"mode", mode}, {"action", action}});
    return reply.ok ? reply.value.get<std::string>() : "rejected: " + reply.err;
  }

  std::unique_ptr<SshServer> server_;
};

TEST_F(DriverWithServer, RestartsAndReadsBothBotsThenNoticesARebuiltServer) {
  DriverProcess& driver = connected_driver();
  write_bytes(server_data() / "bot.log", "live log line\n");
  write_bytes(server_data() / "paper-bot.log", "paper log line\n");
  EXPECT_EQ(control(driver, "live", "restart"), "restarted\n");
  EXPECT_EQ(control(driver, "paper", "restart"), "restarted\n");
  // Waits for each journal to end with its "bot up" line, so the log reads below see the restarted
  // service.
  for (const std::string unit : {"live", "paper"}) {
    ASSERT_TRUE(eventually(
        [&] { return server_->unit_journal("marrowind-" + unit).ends_with(unit + " bot up\n"); }));
  }
  // A log reply is the bot's log file, then a "--- service ---" separator, then the unit's
  // journal. Mode sim reads paper-bot.log and marrowind-paper.
  EXPECT_EQ(control(driver, "live", "log"),
            "live log line\n--- service ---\nStarted marrowind-live.service - Marrowind live "
            "bot.\nlive bot up\n");
  EXPECT_EQ(control(driver, "sim", "log"),
            "paper log line\n--- service ---\nStarted marrowind-paper.service - Marrowind paper "
            "bot.\npaper bot up\n");

  // A new host key on the same address makes the next command fail with kChanged.
  server_->regenerate_host_key();
  EXPECT_EQ(control(driver, "live", "restart"), std::string("rejected: ") + kChanged);
}

TEST_F(DriverWithServer, MovingBackBringsTheFilesHomeAndStartsBothBotsWhenAllowed) {
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = connected_driver();
  EXPECT_EQ(control(driver, "live", "start"), "started\n");
  EXPECT_EQ(control(driver, "paper", "start"), "started\n");
  std::map<std::string, std::string> on_server;
  // Each data file gets server content that contains NUL and 0xff, so the test proves the copy
  // home is byte-exact.
  for (const std::string& name : bot_data_files()) {
    on_server[name] = "server's " + name + std::string(1, '\0') + "\xff";
    write_bytes(server_data() / name, on_server[name]);
  }
  // Older copies of three of the files here.
  for (const char* name : {"veltrix_state.json", "veltrix_paper_signals.db-wal", "paper_balance"})
    sandbox_.write(name, std::string("older ") + name);

  // earliest and latest bracket the call, so the single backup stamp must fall between them.
  const auto earliest = static_cast<std::uint64_t>(::time(nullptr));
  EXPECT_EQ(driver.call("server_disconnect", {{"moveBack", true}}).value,
            std::string(kMovedBack) + kBackupsKept);
  const auto latest = static_cast<std::uint64_t>(::time(nullptr));

  for (const auto& [name, bytes] : on_server)
    EXPECT_EQ(read_text(sandbox_.data_dir() / name), bytes);
  std::set<std::uint64_t> stamps;
  std::set<std::string> backed_up;
  // Every ".bak-" name must be one of the three older local copies holding its old bytes, and all
  // of them must share one stamp.
  for (const auto& entry : fs::directory_iterator(sandbox_.data_dir())) {
    const std::string name = entry.path().filename().string();
    const auto at = name.find(".bak-");
    if (at == std::string::npos) continue;
    backed_up.insert(name.substr(0, at));
    stamps.insert(std::stoull(name.substr(at + 5)));
    EXPECT_EQ(read_text(entry.path()), "older " + name.substr(0, at));
  }
  EXPECT_EQ(backed_up, (std::set<std::string>{"paper_balance", "veltrix_paper_signals.db-wal",
                                              "veltrix_state.json"}));
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_GE(*stamps.begin(), earliest);
  EXPECT_LE(*stamps.begin(), latest);

  EXPECT_FALSE(file_exists("server/server.json"));
  EXPECT_FALSE(file_exists("server/download.tgz"));
  // Both local engines must come up with ports after the move back, because terms and credentials
  // are present.
  ASSERT_TRUE(eventually([&] {
    const auto endpoints = driver.call("get_endpoints").value;
    return endpoints["sim"]["running"] == true && endpoints["live"]["running"] == true &&
           endpoints["sim"]["port"].is_number() && endpoints["live"]["port"].is_number();
  }));
  EXPECT_TRUE(driver.call("get_endpoints").value["server"].is_null());
  // Both services are disabled and stopped on the server.
  const auto calls = server_->service_calls();
  // Both services are disabled in one command, which also removes the wants link. Afterwards
  // server_control finds no server.
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "systemctl disable --now marrowind-live marrowind-paper"),
            calls.end());
  EXPECT_FALSE(fs::exists(
      server_->outside_path("/etc/systemd/system/multi-user.target.wants/marrowind-live.service")));
  EXPECT_EQ(driver.call("server_control", {{"mode", "live"}, {"action", "log"}}).err,
            "no server is connected");
}

// Without accepted terms only the simulation restarts here. With no older local file, the reply
// lacks kBackupsKept.
TEST_F(DriverWithServer, WithoutTheLegalTermsOnlyTheSimulationComesBackAndNoCopiesAreKept) {
  sandbox_.save_credentials_marker();
  DriverProcess& driver = connected_driver();
  write_bytes(server_data() / "veltrix_paper_state.json", "{\"bankroll\": 500}");
  EXPECT_EQ(driver.call("server_disconnect", {{"moveBack", true}}).value, kMovedBack);
  EXPECT_EQ(read_text(sandbox_.data_dir() / "veltrix_paper_state.json"), "{\"bankroll\": 500}");
  ASSERT_TRUE(
      eventually([&] { return driver.call("get_endpoints").value["sim"]["running"] == true; }));
  EXPECT_TRUE(sandbox_.starts("live").empty());
}

}  // namespace
}  // namespace marrowind::testing
