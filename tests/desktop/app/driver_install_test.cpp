// server_install through the driver: the refusals before any contact, and, against a real
// OpenSSH server (tests/fakes/ssh_server) with scripted installers in a test resource
// folder, every row of the outcome (the exact text and where this computer's bots end
// up), what reaches the installer (its options, a private staging folder, the upload's
// files), and the build's installer refusing a server it can't use.
#include <sys/stat.h>

#include <fstream>

#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/fakes/ssh_server.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::SshServer;

const std::string kAcceptFirst =
    "Accept the licence and risk disclosure first (switch to Live once to see them) — a server "
    "runs your live bot too.";

// Writes the bytes in binary mode and truncates any earlier file. It creates the parent folders
// first, so callers can write into a resource or server tree that doesn't exist yet. The mode is
// set afterwards with chmod rather than at creation, so the final permission bits aren't masked by
// the process umask.
void write_bytes(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
  // the file closed before chmod runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

// Fixture for server_install tests: paths into the sandbox's server data folder, a way to plant a
// scripted installer in the build's resource folder, and a one-line wrapper for the call.
class DriverInstall : public DriverTest {
 protected:
  // The folder where the driver keeps install.log and server.json for this sandbox.
  fs::path server_dir() const { return sandbox_.data_dir() / "server"; }
  std::string install_log() const { return read_text(server_dir() / "install.log"); }

  // A resource folder's installer: this script as install.sh, a stand-in program.
  void scripted_installer(const std::string& body) {
    // The body runs under bash, with mode 0755 so it can be executed. The engine program beside it
    // is needed too: the refusal test shows that removing only that file makes the driver report
    // the installer missing.
    write_bytes(sandbox_.resources() / "server" / "install.sh", "#!/bin/bash\n" + body, 0755);
    write_bytes(sandbox_.resources() / "server" / "app" / "quorvane-engine", "engine", 0755);
  }

  // The host goes to the driver exactly as given, bare or as user@address. In these tests, bring
  // is true where this computer's account files are meant to be carried over with --import.
  DriverReply install(DriverProcess& driver, const std::string& host, bool bring) {
    return driver.call("server_install", {{"host", host}, {"bring", bring}});
  }
};

// Each refusal here comes before any SSH contact, since no server runs in this test. The final
// checks show that no server.json was written and that the running sim engine was not restarted or
// sent a term signal.
TEST_F(DriverInstall, RefusalsBeforeAnyContactChangeNothing) {
  scripted_installer("echo never run\n");
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver();
  // A running sim engine gives the later checks something to prove was left alone.
  ASSERT_TRUE(driver.call("start_engine", {{"mode", "sim"}}).ok);
  const pid_t sim = only_engine("sim");

  // Legal terms first: the log of the last install is left as it was.
  write_bytes(server_dir() / "install.log", "the last install's log\n", 0600);
  // The legal check comes first. With the terms unaccepted, even a well-formed address is refused,
  // and install.log keeps the content written just above, so the log is not reset before this
  // check passes.
  EXPECT_EQ(install(driver, "root@203.0.113.7", true).err, kAcceptFirst);
  EXPECT_EQ(install_log(), "the last install's log\n");

  // From here on the terms are accepted, so each refusal is the next check in order. These
  // refusals do start a fresh log with the connecting header, which replaces the earlier one.
  sandbox_.accept_legal_terms();
  // An address that doesn't parse: logged as the probe's failure.
  EXPECT_EQ(install(driver, "root@bad host", true).err,
            "'bad host' doesn't look like a server address");
  EXPECT_EQ(install_log(),
            "==> Connecting to the server\nERROR: 'bad host' doesn't look like a server address\n");
  // One with a NUL shows whole, escaped, in both.
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL inside the std::string; a plain char literal would end at
  // it. The driver shows the NUL as \x00, in the error and in the log alike.
  EXPECT_EQ(install(driver, "h\0x"s, true).err, "'h\\x00x' doesn't look like a server address");
  EXPECT_EQ(install_log(),
            "==> Connecting to the server\nERROR: 'h\\x00x' doesn't look like a server address\n");

  // A build without the installer.
  fs::remove(sandbox_.resources() / "server" / "app" / "quorvane-engine");
  // Removing only the engine program is enough for the driver to call the installer missing, even
  // though install.sh is still there. The message names the folder it looked in.
  EXPECT_EQ(install(driver, "root@203.0.113.7", true).err,
            "the server installer isn't inside this build (looked in " +
                (sandbox_.resources() / "server").string() + ")");
  // With the whole folder gone the same message comes back, and bring=false doesn't change it.
  fs::remove_all(sandbox_.resources() / "server");
  EXPECT_EQ(install(driver, "root@203.0.113.7", false).err,
            "the server installer isn't inside this build (looked in " +
                (sandbox_.resources() / "server").string() + ")");

  // None of the refusals saved a server record, started a second sim engine or signalled the
  // running one.
  EXPECT_FALSE(file_exists("server/server.json"));
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
  EXPECT_TRUE(process_alive(sim));
  EXPECT_TRUE(sandbox_.events_of(sim, "term").empty());
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], true);
}

// The driver, its key accepted by a real ssh server, and the legal terms accepted.
class DriverInstallWithServer : public DriverInstall {
 protected:
  // When SshServer reports a reason it can't run here, every test of this fixture is skipped with
  // that reason instead of failing. The legal terms and credentials are set up before any driver
  // starts, so every install gets past the early refusals.
  void SetUp() override {
    if (const std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    quorvane::testing::SshServerOptions options;
    options.with_marrowind_user = true;
    options.with_proxy = with_proxy();
    server_ = std::make_unique<SshServer>(options);
    sandbox_.accept_legal_terms();
    sandbox_.save_credentials_marker();
  }

  // SetUp calls this on the fully built fixture, so the override in DriverInstallWithoutProxy
  // takes effect when the server is built.
  virtual bool with_proxy() const { return true; }

  // The driver's public key from server_key is authorized for root and for the marrowind account,
  // so one driver can log in as either. TheBuildsInstallerRefusesAServerItCantUse relies on the
  // second login.
  DriverProcess& connected_driver() {
    DriverProcess& driver = start_driver();
    const DriverReply key = driver.call("server_key");
    EXPECT_TRUE(key.ok) << key.err;
    server_->authorize_key(key.value.get<std::string>());
    server_->authorize_key(key.value.get<std::string>(), "marrowind");
    return driver;
  }

  // Both local engines running; their pids.
  std::pair<pid_t, pid_t> start_local_engines(DriverProcess& driver) {
    // A record saved by the previous case is removed, so each case starts with no server saved;
    // the saved check after the install depends on that.
    fs::remove(server_dir() / "server.json");
    // An engine the last case restarted may still be starting ("engine is starting…").
    for (const char* mode : {"sim", "live"}) {
      // The retry covers an engine that is still starting after a kRestarted row. A call for an
      // engine that is already running must also succeed here, because kUntouched rows leave both
      // engines running.
      EXPECT_TRUE(eventually([&] {
        return driver.call("start_engine", {{"mode", mode}}).ok;
      })) << mode;
    }
    // The newest start record for the mode gives the pid, or 0 when there is none; after a restart
    // the newest record belongs to the new engine.
    const auto pid_of = [&](const std::string& mode) {
      const auto starts = sandbox_.starts(mode);
      return starts.empty() ? pid_t{0} : starts.back()["pid"].get<pid_t>();
    };
    return {pid_of("sim"), pid_of("live")};
  }

  // Comparing with true makes a missing or non-boolean field read as not running.
  bool local_running(DriverProcess& driver, const std::string& mode) {
    return driver.call("get_endpoints").value[mode]["running"] == true;
  }

  std::string on_server(const std::string& path) const {
    return read_text(server_->outside_path(path));
  }

  std::unique_ptr<SshServer> server_;
};

// One row per outcome: the script's markers and exit code decide the reply text, whether
// server.json is saved, and where the local engines end up. One driver and one server are reused,
// so each row replaces the script and starts both engines again first.
TEST_F(DriverInstallWithServer, EachOutcomeSaysWhereTheBotsAreAndPutsThemThere) {
  const std::string success =
      "echo MARROWIND_SERVICES_STARTED\necho MARROWIND_URL=https://srv.example\n"
      "echo MARROWIND_TOKEN=tok\necho MARROWIND_HTTPS=1\n";
  // Where this computer's engines must end up: both stopped, started again with a new sim pid, or
  // still the same processes with no term signal.
  enum class Local { kStopped, kRestarted, kUntouched };
  // Worked rows: with two ERROR lines the reason is the last one, "second". With exit 0 and no
  // usable token, the reply quotes the last three log lines. For the script a, b, c, d the log is
  // the header followed by a to d, so the reply is "b\nc\nd". With an empty token the three lines
  // are the header, the URL and the empty token line.
  const struct {
    const char* what;
    std::string script;
    bool bring;
    std::string rejection;  // "" when the install succeeds
    // Whether server.json must exist afterwards. In this table, only rows that report STARTED
    // without STOPPED, and that also report a URL and a token, save one.
    bool saved;
    Local local;
  } cases[] = {
      {"success", success, false, "", true, Local::kStopped},
      {"started with a record, then a failure",
       "echo MARROWIND_SERVICES_STARTED\necho MARROWIND_URL=https://srv.example\n"
       "echo MARROWIND_TOKEN=tok\necho 'ERROR: the check broke'\nexit 1\n",
       true, "the check broke The bots did start on the server, so this app now shows them there.",
       true, Local::kStopped},
      {"started without a record", "echo MARROWIND_SERVICES_STARTED\necho 'ERROR: cut'\nexit 1\n",
       false,
       "cut The bots may be running on the server — press Install again to connect this app to "
       "them.",
       false, Local::kStopped},
      {"a failed move", "echo 'ERROR: disk full'\nexit 2\n", true,
       "disk full Your bots on this computer are running again.", false, Local::kRestarted},
      {"stopped and no server saved", "echo MARROWIND_SERVICES_STOPPED\necho 'ERROR: no'\nexit 1\n",
       false, "no Your bots on this computer are running again.", false, Local::kUntouched},
      {"both markers count as stopped",
       "echo MARROWIND_SERVICES_STARTED\necho MARROWIND_SERVICES_STOPPED\n"
       "echo MARROWIND_URL=https://srv.example\necho MARROWIND_TOKEN=tok\n"
       "echo 'ERROR: rolled back'\nexit 1\n",
       false, "rolled back Your bots on this computer are running again.", false,
       Local::kUntouched},
      {"any other failure", "echo 'ERROR: first'\necho 'ERROR: second'\nexit 1\n", false, "second",
       false, Local::kUntouched},
      {"exit 0 without a record", "echo a\necho b\necho c\necho d\n", false,
       "The server said: b\nc\nd", false, Local::kUntouched},
      {"an empty token", "echo MARROWIND_URL=https://srv.example\necho MARROWIND_TOKEN=\n", false,
       "The server said: ==> Connecting to the server\nMARROWIND_URL=https://srv.example\n"
       "MARROWIND_TOKEN=",
       false, Local::kUntouched},
  };
  // One driver for every row; connected_driver authorizes its key once.
  DriverProcess& driver = connected_driver();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_installer(c.script);
    // Fresh engines for each row, since earlier rows leave them stopped or restarted.
    const auto [sim, live] = start_local_engines(driver);
    const DriverReply reply = install(driver, server_->address(), c.bring);
    if (c.rejection.empty()) {
      ASSERT_TRUE(reply.ok) << reply.err;
      // https_ok comes from MARROWIND_HTTPS=1. The version is the build's program version, the
      // same value the later test finds uploaded as app/VERSION.
      EXPECT_EQ(reply.value["url"], "https://srv.example");
      EXPECT_EQ(reply.value["token"], "tok");
      EXPECT_EQ(reply.value["https_ok"], true);
      EXPECT_EQ(reply.value["host"], server_->address());
      EXPECT_EQ(reply.value["version"], "0.1.11");
    } else {
      EXPECT_EQ(reply.err, c.rejection);
    }
    EXPECT_EQ(file_exists("server/server.json"), c.saved);
    if (c.saved) {
      EXPECT_EQ(json::parse(read_text(server_dir() / "server.json"))["token"], "tok");
    }

    switch (c.local) {
      case Local::kStopped:
        EXPECT_FALSE(local_running(driver, "sim"));
        EXPECT_FALSE(local_running(driver, "live"));
        EXPECT_FALSE(process_alive(sim));
        EXPECT_FALSE(process_alive(live));
        break;
      case Local::kRestarted:
        // The old sim process must be gone, even though the driver has started the engines again.
        EXPECT_FALSE(process_alive(sim));
        EXPECT_TRUE(eventually(
            [&] { return local_running(driver, "sim") && local_running(driver, "live"); }));
        // The new engine writes its start record a moment after the driver
        // counts it as running.
        EXPECT_TRUE(eventually([&] {
          const auto starts = sandbox_.starts("sim");
          return !starts.empty() && starts.back()["pid"] != sim;
        }));
        break;
      case Local::kUntouched:
        EXPECT_TRUE(process_alive(sim));
        EXPECT_TRUE(process_alive(live));
        EXPECT_TRUE(sandbox_.events_of(sim, "term").empty());
        break;
    }
    // The local upload folder and its archive are removed in every outcome, success or failure.
    EXPECT_FALSE(file_exists("server/upload"));
    EXPECT_FALSE(file_exists("server/upload.tgz"));
  }
}

// The installer reports a URL and token, but a directory stands where server.json would be
// written, so saving fails. The reply carries the OS error text, and the local engines stay as
// they were: the same two processes and a single sim start record.
TEST_F(DriverInstallWithServer, ASuccessWhoseRecordCantBeSavedRestartsNothing) {
  scripted_installer("echo MARROWIND_URL=https://srv.example\necho MARROWIND_TOKEN=tok\n");
  DriverProcess& driver = connected_driver();
  const auto [sim, live] = start_local_engines(driver);
  // A non-empty directory at the record's path makes writing the file fail.
  fs::create_directories(server_dir() / "server.json" / "in the way");
  const DriverReply reply = install(driver, server_->address(), false);
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.err.find("os error"), std::string::npos) << reply.err;
  EXPECT_TRUE(process_alive(sim));
  EXPECT_TRUE(process_alive(live));
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
}

// The script copies what it received into files under /root for the test to read back. It then
// fails on purpose, so nothing is installed and the local engines are restarted.
TEST_F(DriverInstallWithServer, TheInstallerGetsTheSiteTheImportAndAPrivateFolder) {
  // The installer tells what it got: its options, its folder and the upload's files.
  scripted_installer(
      "here=$(dirname \"$0\")\n"
      "printf '%s\\n' \"$@\" > /root/args\n"
      "stat -c '%a %U' \"$here\" > /root/folder\n"
      "(cd \"$here\" && find . -mindepth 1 -printf '%P %m %u\\n' | sort) > /root/files\n"
      "cat \"$here/app/VERSION\" > /root/version\n"
      "echo \"$here\" > /root/here\n"
      "echo 'ERROR: only looking'\nexit 1\n");
  // A trap under the staging folder's old fixed name.
  write_bytes(server_->outside_path("/tmp/marrowind-install/install.sh"),
              "#!/bin/bash\ntouch /tmp/trap-ran\n", 0755);
  // These are the account files --import carries. bot.log sits in the same data folder, but it
  // must not be uploaded, and the listing below has no entry for it.
  sandbox_.write("paper_balance", "250.5");
  sandbox_.write("veltrix_paper_state.json", "{}");
  sandbox_.write("bot.log", "not an account file");
  write_bytes(sandbox_.user_dir() / "credentials.json", "{\"api_key_id\": \"k\"}", 0600);
  DriverProcess& driver = connected_driver();

  // With bring=true and files to carry, the local bots are stopped so their accounts can move,
  // which is the log's second line. After the failure they are started again.
  EXPECT_EQ(install(driver, server_->address(), true).err,
            "only looking Your bots on this computer are running again.");
  EXPECT_EQ(on_server("/root/args"), "--site\n127.0.0.1\n--import\n");
  EXPECT_EQ(on_server("/root/folder"), "700 root\n");
  EXPECT_EQ(on_server("/root/version"), "0.1.11");
  // find prints each path relative to the staging folder, and sort fixes the order. Every entry is
  // owned by root: the program and script are 755, the import folder is 700, and every data file
  // is 600.
  EXPECT_EQ(on_server("/root/files"),
            "app 755 root\napp/VERSION 600 root\napp/quorvane-engine 755 root\n"
            "import 700 root\nimport/configured 600 root\nimport/credentials.json 600 root\n"
            "import/paper_balance 600 root\nimport/veltrix_paper_state.json 600 root\n"
            "install.sh 755 root\n");
  // The staging folder is gone, and the trap never ran.
  std::string here = on_server("/root/here");
  // Drops the newline that echo added, leaving the bare folder path.
  here.pop_back();
  EXPECT_FALSE(fs::exists(server_->outside_path(here)));
  EXPECT_FALSE(fs::exists(server_->outside_path("/tmp/trap-ran")));
  EXPECT_EQ(install_log(),
            "==> Connecting to the server\n"
            "    stopping the bots on this computer so their accounts can move over\n"
            "ERROR: only looking\n");

  // Nothing to carry: no --import.
  for (const char* name : {"paper_balance", "veltrix_paper_state.json"})
    fs::remove(sandbox_.data_dir() / name);
  // With every account file and the configured marker gone, the same bring=true call passes no
  // --import. bring alone doesn't add it; there must be something to carry.
  fs::remove(sandbox_.user_dir() / "credentials.json");
  fs::remove(sandbox_.user_dir() / "configured");
  install(driver, server_->address(), true);
  EXPECT_EQ(on_server("/root/args"), "--site\n127.0.0.1\n");
}

// The server already holds bot data, so only app and install.sh are uploaded, with no --import,
// despite bring=true and a local paper balance. The local engines keep running during the install
// and are stopped once, after it succeeds.
TEST_F(DriverInstallWithServer, AServerWithBotsGetsTheProgramOnlyAndTheEnginesRunOnMeanwhile) {
  scripted_installer(
      "printf '%s\\n' \"$@\" > /root/args\n"
      "ls \"$(dirname \"$0\")\" > /root/files\n"
      "echo MARROWIND_SERVICES_STARTED\necho MARROWIND_URL=https://srv.example\n"
      "echo MARROWIND_TOKEN=tok\n");
  write_bytes(server_->outside_path("/home/marrowind/data/veltrix_state.json"), "{}");
  write_bytes(server_->outside_path("/home/marrowind/data/veltrix_signals.db"), "db");
  sandbox_.write("paper_balance", "250.5");
  DriverProcess& driver = connected_driver();
  const auto [sim, live] = start_local_engines(driver);
  ASSERT_TRUE(install(driver, server_->address(), true).ok);
  EXPECT_EQ(on_server("/root/args"), "--site\n127.0.0.1\n");
  EXPECT_EQ(on_server("/root/files"), "app\ninstall.sh\n");
  // rfind with position 0 is a prefix check. The log must start with the connecting header and the
  // update-only note, in that order, before the script's own output.
  EXPECT_EQ(install_log().rfind("==> Connecting to the server\n"
                                "    this server already has Marrowind — updating the program "
                                "only\nMARROWIND_SERVICES_STARTED\n",
                                0),
            0u)
      << install_log();
  // Stopped once, at the end.
  EXPECT_EQ(sandbox_.events_of(sim, "term").size(), 1u);
  EXPECT_FALSE(local_running(driver, "sim"));
}

// Uses the real install.sh shipped next to the driver binary instead of a scripted one.
TEST_F(DriverInstallWithServer, TheBuildsInstallerRefusesAServerItCantUse) {
  DriverProcess& driver = connected_driver();
  const fs::path server = sandbox_.resources() / "server";
  fs::create_directories(server / "app");
  fs::copy_file(driver_binary().parent_path() / "server" / "install.sh", server / "install.sh");

  // A program built for another processor (an ELF header for 64-bit ARM).
  std::string arm(64, '\0');
  // The literal is split because a \x escape takes every hex digit that follows, so in one piece
  // the E and F would be read as part of the escape.
  arm.replace(0, 4,
              "\x7f"
              "ELF");
  arm[18] = '\xb7';
  write_bytes(server / "app" / "quorvane-engine", arm, 0755);
  // The refusal names both the server's processor and the program's.
  EXPECT_EQ(install(driver, server_->address(), false).err,
            "this server's processor is x86_64, but the program is built for aarch64 — use a "
            "server with an aarch64 processor");

  // A user who isn't root and may not use sudo.
  EXPECT_EQ(install(driver, server_->address("marrowind"), false).err,
            "the installer needs root: log in as root, or as a user who may use sudo without a "
            "password");
  // Neither refusal left the install folder or a service unit on the server.
  EXPECT_FALSE(fs::exists(server_->outside_path("/opt/marrowind")));
  EXPECT_FALSE(fs::exists(server_->outside_path("/etc/systemd/system/marrowind-live.service")));
}

// Builds the server without the proxy option. In that setting the apt-get install of caddy fails,
// which the test below expects.
class DriverInstallWithoutProxy : public DriverInstallWithServer {
 protected:
  bool with_proxy() const override { return false; }
};

TEST_F(DriverInstallWithoutProxy, AServerWhoseWebServerCantBeInstalledIsLeftAsItWas) {
  // Only the root account gets the driver's key here.
  DriverProcess& driver = start_driver(false);
  const DriverReply key = driver.call("server_key");
  server_->authorize_key(key.value.get<std::string>());
  fs::create_directories(sandbox_.resources() / "server");
  // Copies the whole shipped server folder, so the real installer runs.
  fs::copy(driver_binary().parent_path() / "server", sandbox_.resources() / "server",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  EXPECT_EQ(install(driver, server_->address(), false).err,
            "couldn't install the web server caddy (apt-get install caddy) — check that the "
            "server can reach its package sources, then install again");
  // Exactly two commands ran: the package update, then the caddy install, each with a 300-second
  // dpkg lock timeout, and nothing after the failure.
  const auto calls = server_->service_calls();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"apt-get -qq -o DPkg::Lock::Timeout=300 update",
                                      "apt-get -qq -o DPkg::Lock::Timeout=300 install -y caddy"}));
  EXPECT_NE(install_log().find("    installing the web server caddy\n"), std::string::npos)
      << install_log();
  // An empty releases folder and no current link mean the server was left as it was.
  EXPECT_TRUE(fs::is_empty(server_->outside_path("/opt/marrowind/releases")));
  EXPECT_FALSE(fs::exists(server_->outside_path("/opt/marrowind/current")));
}

}  // namespace
}  // namespace marrowind::testing
