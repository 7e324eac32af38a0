// server_install with the build's installer, through the driver, against a real OpenSSH
// server (tests/fakes/ssh_server) whose systemctl stand-in runs the installed services:
// the real engine on the server's fixed ports 8787 and 8788, in the server's own network
// (this machine's ports stay out of it; the test reaches them from inside), pointed at a
// fake exchange in that network. A first install that moves the bots, the files and
// rights it leaves, the web server's settings run by the real caddy, an update, a broken
// program, a key kept in the keychain, a rebuilt server, and moving back.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "engine/base/os/child_run.h"
#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/ssh_server.h"
#include "tests/support/held_port.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace marrowind::testing {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::run_child;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::SshServer;

// The ledger a state file's text holds: its money, counts and open positions (each without its
// age, which the clock moves).
json ledger_of(const std::string& state_text) {
  const json state = json::parse(state_text, nullptr, false);
  if (!state.is_object()) return state;
  json ledger = json::object();
  for (const char* key : {"balance", "bank", "harvests", "total_trades", "wins", "losses",
                          "realized_pnl", "open_positions"}) {
    ledger[key] = state.value(key, json());
  }
  if (ledger["open_positions"].is_array()) {
    for (json& position : ledger["open_positions"]) position.erase("age_seconds");
  }
  return ledger;
}

const char* kSite = "https://127-0-0-1.sslip.io";
const std::string kChanged =
    "The server at that address isn't the one this app set up before (it was rebuilt or the "
    "address was reused). Use Forget this server, then install again.";

void write_bytes(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::set<std::string> file_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// GET on 127.0.0.1:port with the token; the JSON reply, or null.
json get_json(int port, const std::string& path, const std::string& token) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(10);
  const auto reply = client.Get(path, {{"Authorization", "Bearer " + token}});
  if (!reply || reply->status != 200) return nullptr;
  return json::parse(reply->body, nullptr, false);
}

class RealInstall : public DriverTest {
 protected:
  void SetUp() override {
    if (const std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    quorvane::testing::SshServerOptions options;
    options.with_marrowind_user = with_service_user();
    options.session_environment = {{"MARROWIND_HTTPS_WAIT", "0"}};
    server_ = std::make_unique<SshServer>(options);
    for (const auto& [name, value] : quorvane::testing::offline_env("")) {
      if (name != "HOME") server_->add_unit_environment(name, value);
    }
    server_exchange_ =
        server_->in_network([] { return std::make_unique<quorvane::testing::FakeExchange>(); });
    server_->add_unit_environment("QUORVANE_KALSHI_HOST", server_exchange_->base_url());
    sandbox_.accept_legal_terms();
  }

  virtual bool with_service_user() const { return true; }

  // A driver with the bundle's resources (the real engine and installer), or with
  // `resources`; its key accepted by the server.
  DriverProcess& driver(const fs::path& resources = {}) {
    DriverOptions options = sandbox_.driver_options();
    options.resources = resources;
    options.env = quorvane::testing::offline_env(sandbox_.home());
    options.env["QUORVANE_KALSHI_HOST"] = fake_.base_url();
    drivers_.push_back(std::make_unique<DriverProcess>(options));
    DriverProcess& started = *drivers_.back();
    const DriverReply key = started.call("server_key");
    EXPECT_TRUE(key.ok) << key.err;
    server_->authorize_key(key.value.get<std::string>());
    return started;
  }

  DriverReply install(DriverProcess& driver, bool bring) {
    return driver.call("server_install", {{"host", server_->address()}, {"bring", bring}}, 300s);
  }

  std::string install_log() const {
    return read_text(sandbox_.data_dir() / "server" / "install.log");
  }
  fs::path on_server(const std::string& path) const { return server_->outside_path(path); }
  uid_t service_uid() const { return status_of(on_server("/home/marrowind/data")).st_uid; }
  std::string unit_pid(const std::string& unit) const {
    return read_text(on_server("/etc/ssh-server-fake/state/run/" + unit + ".service.pid"));
  }

  // GET on the server's own 127.0.0.1:port (inside its network).
  json server_get(int port, const std::string& path, const std::string& token) const {
    return server_->in_network([&] { return get_json(port, path, token); });
  }

  // The paper bot on the server answers the token with this balance.
  bool paper_balance_is(const std::string& token, double balance) {
    return eventually(
        [&] {
          const json status = server_get(8788, "/status", token);
          return status.is_object() && status.value("balance", -1.0) == balance;
        },
        std::chrono::seconds(60));
  }

  quorvane::testing::FakeExchange fake_;  // this computer's engines'
  std::unique_ptr<SshServer> server_;
  std::unique_ptr<quorvane::testing::FakeExchange> server_exchange_;  // the server's bots'
};

// Each text in order, one after the other, in `text`.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

// Whether any process's command line or environment holds `secret`.
std::vector<std::string> processes_showing(const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* part : {"cmdline", "environ"}) {
      std::ifstream in(entry.path() / part, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      if (bytes.find(secret) != std::string::npos) found.push_back(pid + "/" + part);
    }
  }
  return found;
}

class FirstInstall : public RealInstall {
 protected:
  bool with_service_user() const override { return false; }  // the installer adds it
};

TEST_F(FirstInstall, MovesTheBotsToTheServerWhereOnlyTheWebServerFacesTheNetwork) {
  sandbox_.write("paper_balance", "250.5");
  write_bytes(sandbox_.user_dir() / "credentials.json",
              "{\n  \"api_key_id\": \"key-id\",\n  \"private_key_pem\": \"PEM\"\n}", 0600);
  write_bytes(sandbox_.user_dir() / "configured", "file", 0600);
  // What an old installer's fixed staging folder would have run.
  write_bytes(on_server("/tmp/marrowind-install/install.sh"), "#!/bin/bash\ntouch /tmp/trap-ran\n",
              0755);
  DriverProcess& app = driver();
  ASSERT_TRUE(app.call("start_engine", {{"mode", "sim"}}).ok);
  ASSERT_TRUE(app.call("start_engine", {{"mode", "live"}}).ok);

  const DriverReply reply = install(app, true);
  ASSERT_TRUE(reply.ok) << reply.err << "\n" << install_log();
  const std::string token = reply.value["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(reply.value["host"], server_->address());
  EXPECT_EQ(reply.value["url"], kSite);
  EXPECT_EQ(reply.value["version"], "0.1.11");
  EXPECT_EQ(reply.value["https_ok"], false);
  EXPECT_EQ(app.call("server_info").value, reply.value);
  expect_in_order(
      install_log(),
      {"==> Connecting to the server\n"
       "    stopping the bots on this computer so their accounts can move over\n"
       "==> Checking the server and the new program\n==> Installing version 0.1.11\n",
       "    adding the service user marrowind\n", "    made the bots' API token\n",
       std::string("==> Setting up the web address ") + kSite + "\n",
       "==> Moving the bots' accounts\n", "    your Kalshi key, in a file only the bots can read\n",
       "==> Starting the bots\n", "MARROWIND_SERVICES_STARTED\n",
       std::string("MARROWIND_URL=") + kSite + "\n", "MARROWIND_TOKEN=" + token + "\n",
       "MARROWIND_HTTPS=0\n", "==> Done: version 0.1.11 runs on the server\n"});

  // This computer's bots are stopped; the server's answer the token, the paper bot with
  // the balance it had here.
  const json endpoints = app.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["running"], false);
  EXPECT_EQ(endpoints["live"]["running"], false);
  EXPECT_TRUE(paper_balance_is(token, 250.5));
  EXPECT_TRUE(server_get(8787, "/status", token).is_object());
  EXPECT_TRUE(server_get(8788, "/status", "not-the-token").is_null());

  // The accounts, owned by the service user and readable by it only.
  const uid_t bots = service_uid();
  for (const std::string folder : {"/home/marrowind/data", "/home/marrowind/.quorvane"}) {
    EXPECT_EQ(status_of(on_server(folder)).st_uid, bots) << folder;
    EXPECT_EQ(status_of(on_server(folder)).st_mode & 07777, 0700u) << folder;
  }
  int moved = 0;
  for (const auto& entry : fs::directory_iterator(sandbox_.data_dir())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("veltrix_") && name != "paper_balance") continue;
    const fs::path there = on_server("/home/marrowind/data/" + name);
    if (!fs::exists(there)) continue;  // a journal the engine has folded in since
    ++moved;
    EXPECT_EQ(status_of(there).st_uid, bots) << name;
    EXPECT_EQ(status_of(there).st_mode & 077, 0u) << name;
  }
  EXPECT_GE(moved, 5);
  EXPECT_EQ(read_text(on_server("/home/marrowind/data/paper_balance")), "250.5");
  for (const std::string name : {"credentials.json", "configured", "api_token"}) {
    const fs::path there = on_server("/home/marrowind/.quorvane/" + name);
    EXPECT_EQ(status_of(there).st_uid, bots) << name;
    EXPECT_EQ(status_of(there).st_mode & 07777, 0600u) << name;
  }
  EXPECT_EQ(read_text(on_server("/home/marrowind/.quorvane/credentials.json")),
            read_text(sandbox_.user_dir() / "credentials.json"));
  EXPECT_EQ(read_text(on_server("/home/marrowind/.quorvane/configured")), "file");
  EXPECT_EQ(read_text(on_server("/home/marrowind/.quorvane/api_token")), token);

  // The program is root's; the engines listen on the loopback interface only.
  const fs::path program = on_server("/opt/marrowind/current");
  EXPECT_TRUE(fs::is_symlink(program));
  const fs::path release = on_server(fs::read_symlink(program).string());
  EXPECT_EQ(release.parent_path(), on_server("/opt/marrowind/releases"));
  EXPECT_EQ(release.filename().string().rfind("0.1.11.", 0), 0u) << release;
  for (const auto& entry : fs::recursive_directory_iterator(release)) {
    const struct stat status = status_of(entry.path());
    EXPECT_EQ(status.st_uid, 0u) << entry.path();
    EXPECT_EQ(status.st_mode & 022, 0u) << entry.path();
  }
  for (const auto& [file, port] : {std::pair{"runtime.json", 8787}, {"runtime_paper.json", 8788}}) {
    // An engine writes it just after it starts listening: it may answer a moment before.
    const fs::path written = on_server(std::string("/home/marrowind/data/") + file);
    ASSERT_TRUE(eventually([&] { return fs::exists(written); })) << file;
    const json runtime = json::parse(read_text(written), nullptr, false);
    EXPECT_EQ(runtime.value("host", ""), "127.0.0.1") << file;
    EXPECT_EQ(runtime.value("port", 0), port) << file;
  }
  const std::string live_unit = read_text(on_server("/etc/systemd/system/marrowind-live.service"));
  for (const char* line :
       {"User=marrowind\n", "Environment=HOME=/home/marrowind\n",
        "Environment=QUORVANE_CREDENTIAL_BACKEND=file\n",
        "ExecStart=/opt/marrowind/current/marrowind-bot live\n", "Restart=on-failure\n"})
    EXPECT_NE(live_unit.find(line), std::string::npos) << line;

  // The token is in no command line, environment, unit or wrapper.
  EXPECT_EQ(processes_showing(token), std::vector<std::string>{});
  for (const std::string file :
       {"/etc/systemd/system/marrowind-live.service", "/etc/systemd/system/marrowind-paper.service",
        "/etc/caddy/Caddyfile", "/opt/marrowind/current/marrowind-bot"})
    EXPECT_EQ(read_text(on_server(file)).find(token), std::string::npos) << file;

  // No staging folder is left, and the old fixed one was never run.
  for (const auto& entry : fs::directory_iterator(on_server("/tmp")))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tmp.")) << entry.path();
  EXPECT_FALSE(fs::exists(on_server("/tmp/trap-ran")));
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "server" / "upload"));
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "server" / "upload.tgz"));

  // The web server's settings, checked and run by the real caddy in the server's network
  // with a loopback http site in place of the server's name.
  const fs::path settings = on_server("/etc/caddy/Caddyfile");
  quorvane::testing::TempDir caddy_home;
  const std::vector<std::string> caddy_env = {
      "HOME=" + caddy_home.path().string(), "XDG_DATA_HOME=" + (caddy_home / "data").string(),
      "XDG_CONFIG_HOME=" + (caddy_home / "config").string()};
  ChildRun validate;
  validate.argv = {"env"};
  validate.argv.insert(validate.argv.end(), caddy_env.begin(), caddy_env.end());
  for (const char* arg : {"caddy", "validate", "--adapter", "caddyfile", "--config"})
    validate.argv.push_back(arg);
  validate.argv.push_back(settings.string());
  const ChildResult validated = run_child(validate);
  ASSERT_TRUE(validated.started()) << "no caddy here: scripts/setup installs it";
  ASSERT_TRUE(validated.succeeded()) << validated.err;

  const int front_port = server_->in_network([] {
    quorvane::testing::HeldPort free;
    return free.port();
  });
  std::string text = read_text(settings);
  const std::string site_line = "127-0-0-1.sslip.io {";
  ASSERT_NE(text.find(site_line), std::string::npos) << text;
  text.replace(text.find(site_line), site_line.size(),
               "{\n\tadmin off\n}\nhttp://127.0.0.1:" + std::to_string(front_port) + " {");
  write_bytes(caddy_home / "Caddyfile", text);
  std::vector<std::string> run = {"env"};
  run.insert(run.end(), caddy_env.begin(), caddy_env.end());
  for (const char* arg : {"caddy", "run", "--adapter", "caddyfile", "--config"}) run.push_back(arg);
  run.push_back((caddy_home / "Caddyfile").string());
  const std::vector<std::string> inside = server_->network_command(run);
  ChildUnderTest caddy(inside.front(), inside);
  // A request to the front, from inside the server's network.
  const auto front = [&](const std::string& method, const std::string& path,
                         const httplib::Headers& headers) {
    return server_->in_network([&] {
      httplib::Client client("127.0.0.1", front_port);
      client.set_connection_timeout(2);
      client.set_read_timeout(10);
      return method == "OPTIONS" ? client.Options(path, headers) : client.Get(path, headers);
    });
  };
  const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  ASSERT_TRUE(eventually([&] {
    const auto reply = front("GET", "/live/status", bearer);
    return reply && reply->status == 200;
  }));
  const auto paper = front("GET", "/paper/status", bearer);
  ASSERT_TRUE(paper);
  EXPECT_EQ(json::parse(paper->body).value("balance", -1.0), 250.5);
  const auto refused = front("GET", "/paper/status", {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const auto preflight = front("OPTIONS", "/live/status",
                               {{"Origin", "https://phone.example"},
                                {"Access-Control-Request-Method", "GET"},
                                {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization");
  const auto page = front("GET", "/live/ui/", {});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, read_text(fs::path(QUORVANE_SOURCE_DIR) / "webui" / "index.html"));
  const auto folder = front("GET", "/paper/ui", {});
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 307);
  // The engine's redirect leads below the prefix: an absolute one gets the prefix back, a
  // relative one keeps it.
  std::string location = folder->get_header_value("Location");
  if (!location.starts_with("/")) location = "/paper/" + location;
  EXPECT_EQ(location, "/paper/ui/");
  const auto elsewhere = front("GET", "/status", bearer);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);
}

TEST_F(RealInstall, AnUpdateKeepsTheServersAccountsABrokenOneChangesNothingAndTheBotsComeHome) {
  sandbox_.write("paper_balance", "250.5");
  DriverProcess& app = driver();
  const DriverReply first = install(app, true);
  ASSERT_TRUE(first.ok) << first.err << "\n" << install_log();
  const std::string token = first.value["token"];
  ASSERT_TRUE(paper_balance_is(token, 250.5));
  const std::string first_program = fs::read_symlink(on_server("/opt/marrowind/current"));

  // An update with the bring switch on: nothing of this computer's goes over.
  sandbox_.write("paper_balance", "999");
  const DriverReply second = install(app, true);
  ASSERT_TRUE(second.ok) << second.err << "\n" << install_log();
  EXPECT_EQ(second.value["token"], token);
  EXPECT_GE(second.value["installed_at"].get<std::uint64_t>(),
            first.value["installed_at"].get<std::uint64_t>());
  expect_in_order(install_log(),
                  {"==> Connecting to the server\n"
                   "    this server already has Marrowind — updating the program only\n"
                   "==> Checking the server and the new program\n",
                   "==> Stopping the bots on the server\n", "==> Starting the bots\n",
                   "MARROWIND_SERVICES_STARTED\n"});
  EXPECT_EQ(install_log().find("made the bots' API token"), std::string::npos);
  EXPECT_EQ(install_log().find("==> Moving the bots' accounts"), std::string::npos);
  EXPECT_EQ(read_text(on_server("/home/marrowind/data/paper_balance")), "250.5");
  EXPECT_EQ(read_text(on_server("/home/marrowind/.quorvane/api_token")), token);
  const std::string second_program = fs::read_symlink(on_server("/opt/marrowind/current"));
  EXPECT_NE(second_program, first_program);
  EXPECT_TRUE(fs::exists(on_server(first_program)));  // the one before is kept
  EXPECT_TRUE(paper_balance_is(token, 250.5));

  // A new program that fails its first run changes nothing on the server.
  const fs::path broken = sandbox_.root() / "broken";
  fs::create_directories(broken);
  fs::copy(driver_binary().parent_path() / "server", broken / "server",
           fs::copy_options::recursive);
  fs::remove(broken / "server" / "app" / "quorvane-engine");
  fs::copy_file("/bin/false", broken / "server" / "app" / "quorvane-engine");
  const std::string paper_pid = unit_pid("marrowind-paper");
  DriverProcess& broken_app = driver(broken);
  // (false prints its usage line, which the sentence carries.)
  const std::string refused = install(broken_app, true).err;
  EXPECT_EQ(
      refused.rfind("the new program doesn't run on this server (quorvane-engine --help ended with "
                    "status 1: Usage: ",
                    0),
      0u)
      << refused;
  EXPECT_EQ(unit_pid("marrowind-paper"), paper_pid);
  EXPECT_EQ(fs::read_symlink(on_server("/opt/marrowind/current")), second_program);
  EXPECT_TRUE(paper_balance_is(token, 250.5));
  EXPECT_TRUE(app.call("server_info").value.is_object());

  // Moving back brings the server's ledger home.
  const DriverReply home = app.call("server_disconnect", {{"moveBack", true}}, 120s);
  ASSERT_TRUE(home.ok) << home.err;
  EXPECT_EQ(home.value,
            "The bots are stopped on the server and running on this computer again. This "
            "computer's older copies were kept as .bak files.");
  for (const char* name : {"veltrix_paper_signals.db", "paper_balance"})
    EXPECT_EQ(read_text(sandbox_.data_dir() / name),
              read_text(on_server(std::string("/home/marrowind/data/") + name)))
        << name;
  // The simulation engine the move back starts rewrites its state file at once (its start, its
  // clock): the ledger in it is the server's.
  const std::string state = "veltrix_paper_state.json";
  EXPECT_EQ(ledger_of(read_text(sandbox_.data_dir() / state)),
            ledger_of(read_text(on_server("/home/marrowind/data/" + state))));
  json sim;
  ASSERT_TRUE(eventually(
      [&] {
        sim = app.call("get_endpoints").value["sim"];
        return sim["port"].is_number();
      },
      std::chrono::seconds(60)));
  const json local = get_json(sim["port"].get<int>(), "/status",
                              app.call("get_endpoints").value["token"].get<std::string>());
  EXPECT_EQ(local.value("balance", -1.0), 250.5) << local.dump();
}

TEST_F(RealInstall, AFailurePastTheStopPutsTheServerBackAsItWas) {
  // A program whose services end a while after they start, never listening: it fails only
  // once the old bots are stopped, and not at once.
  const fs::path resources = sandbox_.resources();
  fs::copy(driver_binary().parent_path() / "server", resources / "server",
           fs::copy_options::recursive);
  write_bytes(resources / "server" / "app" / "marrowind-bot", "#!/bin/bash\nsleep 2\nexit 1\n",
              0755);
  const std::string not_running =
      "the new version didn't keep running on the server (its log: journalctl -u "
      "marrowind-live)";
  sandbox_.write("paper_balance", "250.5");
  write_bytes(sandbox_.user_dir() / "credentials.json", "{\"api_key_id\": \"this computer's\"}",
              0600);
  write_bytes(sandbox_.user_dir() / "configured", "file", 0600);
  DriverProcess& broken = driver(resources);
  ASSERT_TRUE(broken.call("start_engine", {{"mode", "sim"}}).ok);

  // First installs, onto a server without a key and onto one with a key of its own: nothing
  // of them stays (this computer's key least of all), the server's own files are back, and
  // this computer's bots run again.
  const fs::path key_dir = on_server("/home/marrowind/.quorvane");
  const struct {
    const char* server;
    std::string key;  // the server's own credentials.json, "" for none
    std::set<std::string> left;
  } cases[] = {
      {"without a key", "", {"api_token"}},
      {"with its own key",
       "{\"api_key_id\": \"the server's own\"}",
       {"api_token", "configured", "credentials.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    if (!c.key.empty()) {
      const struct stat home = status_of(on_server("/home/marrowind"));
      for (const auto& [name, text] :
           {std::pair{"credentials.json", c.key}, {"configured", "keychain"}}) {
        write_bytes(key_dir / name, text, 0600);
        ASSERT_EQ(::chown((key_dir / name).c_str(), home.st_uid, home.st_gid), 0);
      }
    }
    EXPECT_EQ(install(broken, true).err,
              not_running + " Your bots on this computer are running again.");
    expect_in_order(install_log(),
                    {"==> Moving the bots' accounts\n",
                     "    your Kalshi key, in a file only the bots can read\n",
                     "==> Starting the bots\n", "    putting the previous version back\n",
                     "MARROWIND_SERVICES_STOPPED\n", "ERROR: " + not_running + "\n"});
    EXPECT_FALSE(fs::exists(on_server("/opt/marrowind/current")));
    EXPECT_TRUE(fs::is_empty(on_server("/opt/marrowind/releases")));
    EXPECT_FALSE(fs::exists(on_server("/home/marrowind/data/paper_balance")));
    for (const char* unit : {"marrowind-live", "marrowind-paper"})
      EXPECT_FALSE(fs::exists(on_server(
          std::string("/etc/systemd/system/multi-user.target.wants/") + unit + ".service")))
          << unit;
    EXPECT_EQ(file_names(key_dir), c.left);
    if (!c.key.empty()) {
      EXPECT_EQ(read_text(key_dir / "credentials.json"), c.key);
      EXPECT_EQ(read_text(key_dir / "configured"), "keychain");
    }
    EXPECT_TRUE(
        eventually([&] { return broken.call("get_endpoints").value["sim"]["running"] == true; }));
  }

  // A first install that works replaces the server's key with this computer's.
  DriverProcess& app = driver();
  const DriverReply installed = install(app, true);
  ASSERT_TRUE(installed.ok) << installed.err << "\n" << install_log();
  EXPECT_EQ(file_names(key_dir),
            (std::set<std::string>{"api_token", "configured", "credentials.json"}));
  EXPECT_EQ(read_text(key_dir / "credentials.json"),
            read_text(sandbox_.user_dir() / "credentials.json"));
  EXPECT_EQ(read_text(key_dir / "configured"), "file");

  // An update: the old program runs again.
  const std::string token = installed.value["token"];
  const std::string program = fs::read_symlink(on_server("/opt/marrowind/current"));
  const std::string paper_pid = unit_pid("marrowind-paper");
  EXPECT_EQ(install(broken, false).err, not_running + "; the previous version is running again");
  EXPECT_EQ(install_log().find("MARROWIND_SERVICES_STOPPED"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(on_server("/opt/marrowind/current")), program);
  EXPECT_NE(unit_pid("marrowind-paper"), paper_pid);
  EXPECT_TRUE(paper_balance_is(token, 250.5));
  int releases = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(on_server("/opt/marrowind/releases")))
    ++releases;
  EXPECT_EQ(releases, 1);
}

TEST_F(RealInstall, AKeyInTheKeychainStaysHereAndTheServerTakesNoMarker) {
  write_bytes(sandbox_.user_dir() / "configured", "keychain", 0600);
  sandbox_.write("paper_balance", "300");
  // The server keeps a copy of what it receives.
  server_->install_program("tar",
                           "#!/bin/bash\n"
                           "case \" $* \" in\n"
                           "  *' -xzf - '*) tee /root/received.tgz | /bin/tar \"$@\" ;;\n"
                           "  *) exec /bin/tar \"$@\" ;;\n"
                           "esac\n");
  DriverProcess& app = driver();
  const DriverReply reply = install(app, true);
  ASSERT_TRUE(reply.ok) << reply.err << "\n" << install_log();
  EXPECT_EQ(install_log().rfind(
                "==> Connecting to the server\n"
                "    stopping the bots on this computer so their accounts can move over\n"
                "NOTE: your Kalshi key is kept in this computer's keychain, which can't be copied "
                "— add it once on the Connection screen after the install.\n",
                0),
            0u)
      << install_log();

  ChildRun list;
  list.argv = {"tar", "-tzf", on_server("/root/received.tgz").string()};
  const ChildResult listed = run_child(list);
  ASSERT_TRUE(listed.succeeded()) << listed.err;
  EXPECT_NE(listed.out.find("./import/configured\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("./import/paper_balance\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("credentials.json"), std::string::npos) << listed.out;
  EXPECT_FALSE(fs::exists(on_server("/home/marrowind/.quorvane/configured")));
  EXPECT_FALSE(fs::exists(on_server("/home/marrowind/.quorvane/credentials.json")));
  EXPECT_TRUE(paper_balance_is(reply.value["token"], 300));
}

TEST_F(RealInstall, ARebuiltServerIsRefusedUntilItIsForgottenThenInstallsAgain) {
  DriverProcess& app = driver();
  ASSERT_TRUE(install(app, false).ok) << install_log();
  // The server's bots have their accounts once they have started.
  ASSERT_TRUE(eventually(
      [&] {
        return fs::exists(on_server("/home/marrowind/data/veltrix_paper_state.json")) &&
               fs::exists(on_server("/home/marrowind/data/veltrix_paper_signals.db"));
      },
      std::chrono::seconds(60)));

  server_->regenerate_host_key();
  EXPECT_EQ(install(app, false).err, kChanged);
  EXPECT_EQ(install_log(), "==> Connecting to the server\nERROR: " + kChanged + "\n");

  ASSERT_TRUE(app.call("server_disconnect", {{"moveBack", false}}).ok);
  const DriverReply again = install(app, false);
  ASSERT_TRUE(again.ok) << again.err << "\n" << install_log();
  EXPECT_NE(install_log().find("    this server already has Marrowind — updating the program only"),
            std::string::npos);
  EXPECT_FALSE(app.call("get_endpoints").value["sim"]["running"].get<bool>());
}

}  // namespace
}  // namespace marrowind::testing
