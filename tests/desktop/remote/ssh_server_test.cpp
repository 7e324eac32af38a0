// The test ssh server itself: its stand-in systemctl and journalctl as a remote command
// sees them, and that it leaves the machine as it found it.
#include "tests/fakes/ssh_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/desktop/remote/ssh_server_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

using quorvane::testing::eventually;
using quorvane::testing::read_file;
using quorvane::testing::SshServer;
using quorvane::testing::SshServerOptions;

// Unit text shared by several tests. The bash program prints GREETING, MODE and EXTRA, then its
// own user and working directory, so the journal shows what the unit really ran with. It then
// loops until TERM, where the trap prints "got TERM" and exits 0, so the journal also shows
// whether a stop delivered TERM. The quoted Environment assignment keeps its space, which the
// expected journal line checks.
const char* kUnit = R"([Unit]
Description=Marrowind test bot

[Service]
User=marrowind
WorkingDirectory=/home/marrowind
Environment="GREETING=hello there" MODE=paper
ExecStart=/bin/bash -c 'echo "$GREETING $MODE $EXTRA as $(id -un) in $PWD"; trap "echo got TERM; exit 0" TERM; while true; do sleep 0.1; done'
)";

// Fixture whose server is built with with_marrowind_user set, so the account named in kUnit's
// User= exists inside the server.
class SshServerWithUser : public testing::WithSshServer {
 protected:
  // The base fixture's SetUp passes this to the SshServer constructor, so the option is in force
  // from the server's start and not set afterwards.
  SshServerOptions server_options() const override {
    SshServerOptions options;
    options.with_marrowind_user = true;
    return options;
  }
};

TEST_F(SshServerWithUser, UnitsRunAsTheirUserWithTheirEnvironmentAndStopOnTerm) {
  // The unit and the extra variable are placed before daemon-reload runs. EXTRA is not in kUnit,
  // so seeing "added" in the output proves add_unit_environment reaches the unit.
  server().install_unit("marrowind-paper", kUnit);
  server().add_unit_environment("EXTRA", "added");
  // The 2>&1 folds systemctl's symlink message into the captured output so it can be compared
  // exactly.
  EXPECT_EQ(run("systemctl daemon-reload && systemctl enable --now marrowind-paper 2>&1"),
            "Created symlink /etc/systemd/system/multi-user.target.wants/marrowind-paper.service "
            "→ /etc/systemd/system/marrowind-paper.service.\n");
  EXPECT_EQ(run("systemctl is-active marrowind-paper"), "active\n");
  // The unit's first line appears some time after start, so this polls the journal until the line
  // carrying the user name is there, and only then reads it through journalctl.
  ASSERT_TRUE(eventually([&] {
    return server().unit_journal("marrowind-paper").find("as marrowind") != std::string::npos;
  }));
  // The -n 2 option keeps the last two lines: the start message and the program's single line.
  // Those two lines show the environment, the user and the WorkingDirectory as the program saw
  // them.
  EXPECT_EQ(run("journalctl -u marrowind-paper -n 2 --no-pager -o cat"),
            "Started marrowind-paper.service - Marrowind test bot.\n"
            "hello there paper added as marrowind in /home/marrowind\n");

  // With is-active --quiet nothing is printed and only the exit status answers, hence "&& echo
  // up".
  EXPECT_EQ(run("systemctl restart marrowind-paper; systemctl is-active --quiet marrowind-paper "
                "&& echo up"),
            "up\n");
  // The commands are joined with ";" rather than "&&" so that echo $? reports is-active's status,
  // which the expected text fixes at 3 for an inactive unit.
  EXPECT_EQ(run("systemctl disable --now marrowind-paper 2>&1; systemctl is-active "
                "marrowind-paper; echo $?"),
            "Removed \"/etc/systemd/system/multi-user.target.wants/marrowind-paper.service\".\n"
            "inactive\n3\n");
  // Read after the stop. "got TERM" shows the trap ran, so the program ended through TERM rather
  // than being killed.
  const std::string journal = server().unit_journal("marrowind-paper");
  EXPECT_NE(journal.find("got TERM"), std::string::npos) << journal;
  EXPECT_NE(journal.find("Stopped marrowind-paper.service - Marrowind test bot."),
            std::string::npos);

  // The expected list holds only the systemctl and journalctl invocations, in order, without
  // redirections, "; echo $?" or "&& echo up". Both is-active calls appear, so repeated commands
  // are each recorded.
  const std::vector<std::string> calls = {
      "systemctl daemon-reload",
      "systemctl enable --now marrowind-paper",
      "systemctl is-active marrowind-paper",
      "journalctl -u marrowind-paper -n 2 --no-pager -o cat",
      "systemctl restart marrowind-paper",
      "systemctl is-active --quiet marrowind-paper",
      "systemctl disable --now marrowind-paper",
      "systemctl is-active marrowind-paper",
  };
  // The whole recorded list is compared, so any extra or reordered call fails the test.
  EXPECT_EQ(server().service_calls(), calls);
}

// While set_unit_ignores_stop is on, stop exits 0 but the unit stays active. Turning it off with
// false lets the next stop take effect.
TEST_F(SshServerWithUser, AUnitThatIgnoresStopStaysActive) {
  server().install_unit("marrowind-live", kUnit);
  server().set_unit_ignores_stop("marrowind-live");
  run("systemctl start marrowind-live");
  EXPECT_EQ(run("systemctl stop marrowind-live; echo $?; systemctl is-active marrowind-live"),
            "0\nactive\n");
  server().set_unit_ignores_stop("marrowind-live", false);
  EXPECT_EQ(run("systemctl stop marrowind-live; systemctl is-active marrowind-live; echo $?"),
            "inactive\n3\n");
}

TEST_F(SshServerWithUser, StopKillsAUnitThatOutlastsItsStopTimeout) {
  // TimeoutStopSec=1s, and a trap that only echoes, keep the program alive after TERM. The stop
  // therefore has to wait out the timeout and kill it, which the journal line below records.
  server().install_unit("marrowind-live",
                        "[Service]\nUser=marrowind\nTimeoutStopSec=1s\n"
                        "ExecStart=/bin/bash -c 'trap \"echo ignoring TERM\" TERM; "
                        "while true; do sleep 0.1; done'\n");
  run("systemctl start marrowind-live");
  EXPECT_EQ(run("systemctl stop marrowind-live; systemctl is-active marrowind-live; echo $?"),
            "inactive\n3\n");
  const std::string journal = server().unit_journal("marrowind-live");
  EXPECT_NE(journal.find("marrowind-live.service: State 'stop-sigterm' timed out. Killing."),
            std::string::npos)
      << journal;
}

using SshServerWithoutUser = testing::WithSshServer;

// Each command runs with stderr merged and its exit status appended. A stop of a missing unit says
// "not loaded" where start and restart say "not found". Enable and disable fail with 1 rather than
// 5, while daemon-reload and journalctl succeed.
TEST_F(SshServerWithoutUser, MissingUnitsAnswerAsSystemdDoes) {
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"systemctl start nothere",
       "Failed to start nothere.service: Unit nothere.service not found.\n5\n"},
      {"systemctl restart nothere",
       "Failed to restart nothere.service: Unit nothere.service not found.\n5\n"},
      {"systemctl stop nothere.service",
       "Failed to stop nothere.service: Unit nothere.service not loaded.\n5\n"},
      {"systemctl enable --now nothere",
       "Failed to enable unit: Unit file nothere.service does not exist.\n1\n"},
      {"systemctl disable --now nothere",
       "Failed to disable unit: Unit file nothere.service does not exist.\n1\n"},
      {"systemctl is-active nothere", "inactive\n3\n"},
      {"systemctl is-active --quiet nothere", "3\n"},
      {"systemctl daemon-reload", "0\n"},
      {"journalctl -u nothere -n 50 --no-pager -o cat", "-- No entries --\n0\n"},
  };
  for (const auto& c : cases) {
    // Tags any failure inside the loop with the command that produced it.
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(std::string(c.command) + " 2>&1; echo $?"), c.answer);
  }
}

TEST_F(SshServerWithoutUser, AUnitWhoseUserIsMissingFails) {
  // This fixture has no account for kUnit's User=. The start command still exits 0, but the unit
  // ends up "failed", and the journal gives the credentials error.
  server().install_unit("marrowind-paper", kUnit);
  EXPECT_EQ(run("systemctl start marrowind-paper; echo $?; systemctl is-active marrowind-paper; "
                "echo $?"),
            "0\nfailed\n3\n");
  EXPECT_NE(server().unit_journal("marrowind-paper").find("Failed to determine user credentials"),
            std::string::npos);
}

TEST_F(SshServerWithoutUser, TheServerHasFoldersOfItsOwn) {
  // The gate is the first process of its PID namespace; the outer pid is the one to kill.
  EXPECT_EQ(run("cat /proc/1/comm"), "ssh-server-gate\n");
  // The pid as seen from the test's side, which is more than 1 because the test process already
  // runs outside that namespace.
  EXPECT_GT(server().outer_pid(), 1);
  // Expected output: root with /root as home, /root holding only .ssh, an empty /home, and getent
  // exiting 2 because this fixture has no extra account.
  EXPECT_EQ(run("id -un; echo $HOME; ls -A /root; ls -A /home; getent passwd marrowind; echo $?"),
            "root\n/root\n.ssh\n2\n");
  EXPECT_EQ(run("command -v systemctl journalctl"),
            "/etc/ssh-server-fake/bin/systemctl\n/etc/ssh-server-fake/bin/journalctl\n");
  // The test's pid in the name keeps files from test runs at the same time apart.
  const std::string marker = "ssh-server-test-" + std::to_string(::getpid());
  run("mkdir -p /opt/app && echo inside > /opt/app/" + marker + " && touch /tmp/" + marker);
  // outside_path maps a path inside the server to where it lives on the test's side. The two
  // checks after it show the same paths on this machine stay untouched.
  EXPECT_EQ(read_file(server().outside_path("/opt/app/" + marker)), "inside\n");
  EXPECT_TRUE(std::filesystem::exists(server().outside_path("/tmp/" + marker)));
  EXPECT_FALSE(std::filesystem::exists("/tmp/" + marker));
  EXPECT_FALSE(std::filesystem::exists("/opt/app/" + marker));
  // A program placed by the test comes first on the remote PATH.
  server().install_program("tar", "#!/bin/sh\necho stand-in tar \"$@\"\n");
  EXPECT_EQ(run("tar -czf - x"), "stand-in tar -czf - x\n");
}

// A socket listening on 127.0.0.1:port of the calling thread's network (0: a free port).
int listen_at(int port) {
  // SOCK_CLOEXEC keeps the socket out of any program the process later executes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // The socket result is checked before bind and listen run, and any failure throws with the
  // requested port in the message, which is 0 when a free port was asked for.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  return fd;
}

// Reads back the bound port, which is how the port the kernel chose for listen_at(0) is learned.
int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

TEST_F(SshServerWithoutUser, TheServerHasANetworkOfItsOwn) {
  // Only its loopback; the bots' fixed port is free there whoever holds it here, and a
  // port this machine listens on is not reachable from inside.
  EXPECT_EQ(run("cut -s -d: -f1 /proc/net/dev | tr -d ' '"), "lo\n");
  // A listener on this machine's loopback, on whatever port is free.
  const int machines = listen_at(0);
  // in_network runs the callable in the server's network, so 8787 is bound on the server's
  // loopback. The descriptor comes back here and is closed at the end.
  const int servers = server().in_network([] { return listen_at(8787); });
  const std::string here = std::to_string(port_of(machines));
  // Bash's /dev/tcp opens a connection in a subshell that exits at once. The machine's port is
  // refused from inside, while the server's own 8787 is reached.
  EXPECT_EQ(run("for p in " + here +
                " 8787; do if (: </dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo \"$p reached\"; "
                "else echo \"$p refused\"; fi; done"),
            here + " refused\n8787 reached\n");
  ::close(servers);
  ::close(machines);
}

class SshServerWithSessionVariable : public testing::WithSshServer {
 protected:
  SshServerOptions server_options() const override {
    SshServerOptions options;
    // A variable given to every remote session. The first command of the test echoes it back as 0.
    options.session_environment = {{"MARROWIND_HTTPS_WAIT", "0"}};
    return options;
  }
};

TEST_F(SshServerWithSessionVariable, ThePackageManagerAndTheWebServerChangeNothing) {
  EXPECT_EQ(run("echo $MARROWIND_HTTPS_WAIT; command -v apt-get caddy"),
            "0\n/etc/ssh-server-fake/bin/apt-get\n/etc/ssh-server-fake/bin/caddy\n");
  // This machine's package status file, timed before the install so the check after it can show
  // the server's apt-get wrote nothing here.
  const auto before = std::filesystem::last_write_time("/var/lib/dpkg/status");
  EXPECT_EQ(run("apt-get -qq update && apt-get install -y caddy && echo installed"), "installed\n");
  EXPECT_EQ(std::filesystem::last_write_time("/var/lib/dpkg/status"), before);
  // validate exits 0 for a config path that the test never creates.
  EXPECT_EQ(run("caddy version; caddy validate --config /etc/caddy/x --adapter caddyfile; echo $?"),
            "v2.6.2 (ssh-server stand-in)\n0\n");
  // Its unit runs nothing but a wait.
  EXPECT_EQ(run("systemctl enable caddy 2>/dev/null; systemctl restart caddy; "
                "systemctl is-active caddy"),
            "active\n");
  // Only membership is checked, because the recorded list also holds the enable and is-active
  // calls of the command above.
  const auto calls = server().service_calls();
  for (const std::string call :
       {"apt-get -qq update", "apt-get install -y caddy", "caddy version",
        "caddy validate --config /etc/caddy/x --adapter caddyfile", "systemctl restart caddy"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
}

// The machine's account files joined into one text, so a before and after comparison catches any
// added or changed user or group.
std::string machine_users() {
  return read_file("/etc/passwd") + read_file("/etc/group") + read_file("/etc/shadow") +
         read_file("/etc/gshadow");
}

// Processes whose command line holds `text`.
int processes_with(const std::string& text) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // cmdline holds the arguments separated by NUL bytes. Turning those into spaces lets text that
    // spans arguments match and lets find see past the first argument.
    std::string cmdline = read_file(entry.path() / "cmdline");
    for (auto& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(text) != std::string::npos) ++count;
  }
  return count;
}

TEST(SshServerLifetime, TheMachineIsLeftAsItWasAndNoProcessStays) {
  // Same skip as the fixture's SetUp, needed because this test builds its server by hand.
  if (const std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
  const std::string users_before = machine_users();
  const bool had_marrowind = ::getpwnam("marrowind") != nullptr;
  const std::string marker = "ssh-server-lifetime-" + std::to_string(::getpid());
  quorvane::testing::TempDir home;
  // outer and harness are declared outside the block so the checks after the server's destructor
  // can still use them.
  pid_t outer = -1;
  std::filesystem::path harness;
  {
    SshServerOptions options;
    options.with_marrowind_user = true;
    SshServer server(options);
    outer = server.outer_pid();
    harness = server.harness();
    server.authorize_key(ensure_server_key(home.path()));
    // Two processes that would outlive their session: a unit, and a detached one.
    const std::string sleeper = "/bin/bash -c 'sleep 1000; : " + marker + "'";
    server.install_unit("lingering", "[Service]\nUser=marrowind\nExecStart=" + sleeper + "\n");
    // The detached sleeper runs in a subshell with "&" and closed standard streams, so the session
    // can end while it keeps running.
    EXPECT_EQ(run_remote(home.path(), server.address(),
                         "getent passwd marrowind | cut -d: -f1,6; systemctl start lingering; (" +
                             sleeper + " </dev/null >/dev/null 2>&1 &); echo started"),
              "marrowind:/home/marrowind\nstarted\n");
    EXPECT_TRUE(eventually([&] { return processes_with(marker) >= 2; }));
    // The account exists inside the server, while the next check shows the machine's own account
    // files are unchanged.
    EXPECT_NE(read_file(server.outside_path("/etc/passwd")).find("marrowind:x:"),
              std::string::npos);
    EXPECT_EQ(machine_users(), users_before);
    // Called while both sleepers still run, so the checks after the block test that the stop and
    // the destructor end them.
    server.stop();
    EXPECT_FALSE(server.running());
    server.stop();  // twice is harmless
  }
  // Checks that no process with the marker outlived the server.
  EXPECT_EQ(processes_with(marker), 0);
  // kill with signal 0 sends nothing and only checks for the pid, so a nonzero result means the
  // outer process is gone.
  EXPECT_NE(::kill(outer, 0), 0);
  EXPECT_EQ(machine_users(), users_before);
  EXPECT_EQ(::getpwnam("marrowind") != nullptr, had_marrowind);
  // The harness directory is gone after the server's destructor.
  EXPECT_FALSE(std::filesystem::exists(harness));
}

}  // namespace
}  // namespace marrowind
