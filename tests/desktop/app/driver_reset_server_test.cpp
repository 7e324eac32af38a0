// reset_simulation with a saved server, through the driver against the test
// ssh server (real OpenSSH, stand-in systemctl): the account on the server
// is archived with its WAL under the first free second, paper_balance is
// written for the service user only, the service comes back at the amount,
// and nothing here changes; a service that won't stop changes nothing there.
#include <chrono>

#include "desktop/remote/run_remote.h"
#include "desktop/remote/server_key.h"
#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/fakes/ssh_server.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::SshServer;

const char* kPaperUnit = R"unit([Unit]
Description=Marrowind simulation bot

[Service]
User=marrowind
WorkingDirectory=/home/marrowind/data
ExecStart=/bin/bash -c 'echo "starting at $(cat paper_balance)"; trap "exit 0" TERM; while true; do sleep 0.1; done'
)unit";

class DriverResetOnServer : public DriverTest {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves the test body unrun on machines without the test ssh server.
    if (const std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    quorvane::testing::SshServerOptions options;
    options.with_marrowind_user = true;
    server_ = std::make_unique<SshServer>(options);
    // The app's key is made in the data dir and authorised here, before any driver starts, so both
    // the driver and remote() can reach the server at once.
    server_->authorize_key(ensure_server_key(sandbox_.data_dir()));
    sandbox_.save_server(server_->address());
    fs::create_directories(server_data());
    // The old account on the server: database, WAL, state and a balance of 500. The refusal tests
    // expect all of it to survive.
    write_server("veltrix_paper_signals.db", "database old");
    write_server("veltrix_paper_signals.db-wal", "wal old");
    write_server("veltrix_paper_state.json", "state old");
    write_server("paper_balance", "500");
    server_->install_unit("marrowind-paper", kPaperUnit);
    // The service must already be running, so that the reset has something to stop and restart.
    remote("systemctl enable --now marrowind-paper");
  }

  // outside_path maps a path inside the server to the host's file system, so these helpers read
  // and write files directly, without ssh.
  fs::path server_data() const { return server_->outside_path("/home/marrowind/data"); }
  void write_server(const std::string& name, const std::string& text) {
    quorvane::testing::write_file(server_data() / name, text);
  }
  std::string server_file(const std::string& name) const { return read_text(server_data() / name); }
  std::string remote(const std::string& command) {
    return run_remote(sandbox_.data_dir(), server_->address(), command);
  }
  // Records the name and content of every entry in the server's data dir. The whole map is
  // compared to prove that a refused reset touched nothing.
  std::map<std::string, std::string> server_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(server_data()))
      files[entry.path().filename().string()] = read_text(entry.path());
    return files;
  }

  std::unique_ptr<SshServer> server_;
};

TEST_F(DriverResetOnServer, TheServersAccountIsArchivedAndItsBotComesBackAtTheAmount) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Backups for this second and the next two already exist, so the archive must take a later, free
  // second. The search below starts at now+3 and gives up after now+59.
  for (auto s = now; s < now + 3; ++s)
    write_server("veltrix_paper_signals.db.bak-" + std::to_string(s), "earlier");
  // Kept to prove that the reset leaves the local server.json as it was.
  const auto local_before = read_text(sandbox_.data_dir() / "server" / "server.json");
  DriverProcess& driver = start_driver();

  const DriverReply reset = driver.call("reset_simulation", {{"balance", 250.5}});
  ASSERT_TRUE(reset.ok) << reset.err;
  // A reset on the server answers 0 rather than a port.
  EXPECT_EQ(reset.value, 0);

  EXPECT_EQ(server_file("paper_balance"), "250.5");
  // paper_balance must belong to the service user with mode 600, and the strategy marker must
  // belong to that user as well, so the service can read them.
  EXPECT_EQ(remote("cd /home/marrowind/data && stat -c '%U %a' paper_balance && stat -c %U "
                   ".veltrix_paper_pick_strategy"),
            "marrowind 600\nmarrowind\n");
  EXPECT_EQ(server_file(".veltrix_paper_pick_strategy"), "");
  std::string suffix;
  for (auto s = now + 3; s < now + 60 && suffix.empty(); ++s) {
    if (fs::exists(server_data() / ("veltrix_paper_signals.db.bak-" + std::to_string(s))))
      suffix = std::to_string(s);
  }
  ASSERT_FALSE(suffix.empty());
  EXPECT_EQ(server_file("veltrix_paper_signals.db.bak-" + suffix), "database old");
  EXPECT_EQ(server_file("veltrix_paper_signals.db.bak-" + suffix + "-wal"), "wal old");
  EXPECT_EQ(server_file("veltrix_paper_state.json.bak-" + suffix), "state old");
  for (auto s = now; s < now + 3; ++s)
    EXPECT_EQ(server_file("veltrix_paper_signals.db.bak-" + std::to_string(s)), "earlier");
  for (const char* gone :
       {"veltrix_paper_signals.db", "veltrix_paper_signals.db-wal", "veltrix_paper_state.json"}) {
    EXPECT_FALSE(fs::exists(server_data() / gone)) << gone;
  }

  const auto calls = server_->service_calls();
  // The stop must be among the service calls, and the last call must bring the service back with
  // enable --now.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "systemctl stop marrowind-paper"), calls.end());
  EXPECT_EQ(calls.back(), "systemctl enable --now marrowind-paper");
  EXPECT_EQ(remote("systemctl is-active marrowind-paper"), "active\n");
  // The journal line proves that the restarted service read the new amount, 250.5, not the old
  // 500.
  EXPECT_TRUE(eventually([&] {
    return server_->unit_journal("marrowind-paper").find("starting at 250.5") != std::string::npos;
  })) << server_->unit_journal("marrowind-paper");

  // No engine events, an unchanged server.json and no local paper_balance together show that the
  // reset ran only on the server.
  EXPECT_TRUE(sandbox_.events().empty()) << "an engine started here";
  EXPECT_EQ(read_text(sandbox_.data_dir() / "server" / "server.json"), local_before);
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "paper_balance"));
}

TEST_F(DriverResetOnServer, AServiceThatStaysActiveLeavesTheServersFilesAlone) {
  // With stop ignored the service stays active. The reset is refused, and the data dir must match
  // the snapshot byte for byte.
  server_->set_unit_ignores_stop("marrowind-paper");
  const auto before = server_files();
  DriverProcess& driver = start_driver();

  EXPECT_EQ(driver.call("reset_simulation", {{"balance", 250.5}}).err,
            "the simulation bot on the server would not stop, so nothing was reset.");
  EXPECT_EQ(server_files(), before);
  EXPECT_EQ(remote("systemctl is-active marrowind-paper"), "active\n");
}

TEST_F(DriverResetOnServer, AnAmountNotAboveZeroReachesNoServer) {
  const auto calls = server_->service_calls().size();
  DriverProcess& driver = start_driver();
  // -0.0 compares equal to zero, so it is not above zero. It is refused before any service call,
  // which leaves the call count and the balance of 500 unchanged.
  EXPECT_EQ(driver.call("reset_simulation", {{"balance", -0.0}}).err,
            "Pick a starting amount above zero.");
  EXPECT_EQ(server_->service_calls().size(), calls);
  EXPECT_EQ(server_file("paper_balance"), "500");
}

}  // namespace
}  // namespace marrowind::testing
