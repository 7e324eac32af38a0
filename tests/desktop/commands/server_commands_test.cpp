// The server commands against a real OpenSSH server (tests/fakes/ssh_server): one bot
// started, stopped, restarted and read; moving the bots back when the server can't
// give them up, has nothing to give, or sends an archive meant to break out.
#include "desktop/commands/server_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "desktop/account/account_files.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/server_record.h"
#include "tests/desktop/remote/folder_snapshot.h"
#include "tests/desktop/remote/ssh_server_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/held_port.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::eventually;
using quorvane::testing::read_file;
using quorvane::testing::write_file;
using testing::FolderSnapshot;
using testing::run_tar;
using testing::snapshot_of;

const char* kDownloadFailed =
    "the bots are stopped on the server, but their accounts couldn't be downloaded — they are "
    "still safe on the server. Try again.";

// Builds a systemd unit whose service runs as the marrowind user in /home/marrowind/data. It
// prints "<word> bot up" once, for example "live bot up" for unit_text("live"), then loops, so the
// unit stays active until stopped and each start adds that line to its journal.
std::string unit_text(const std::string& word) {
  return "[Unit]\nDescription=Marrowind " + word +
         " bot\n\n[Service]\nUser=marrowind\nWorkingDirectory=/home/marrowind/data\n"
         "ExecStart=/bin/bash -c 'echo " +
         word + " bot up; while true; do sleep 0.1; done'\n";
}

// The record SetUp saves so the commands find a connected server. Only the host comes from the
// running SSH server; the other fields are fixed test values.
ServerInfo record_for(const std::string& host) {
  return {host, "https://127.0.0.1", "server-token", "9.0.0", 1767225600, true};
}

// The last `count` lines of `text`.
std::string last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    out += lines[i] + "\n";
  return out;
}

// Starts an SSH server with a marrowind user and saves its record into the app's data directory.
// Each test then drives server_control or server_disconnect through app_, and inspects the server
// through server(), run() and the recorded systemctl and journalctl calls.
class ServerCommands : public testing::WithSshServer {
 protected:
  quorvane::testing::SshServerOptions server_options() const override {
    quorvane::testing::SshServerOptions options;
    // The units run as User=marrowind and their data folder lives in that user's home, so the
    // server needs the account.
    options.with_marrowind_user = true;
    return options;
  }
  void SetUp() override {
    testing::WithSshServer::SetUp();
    // A skipped base set-up leaves no server to use, so the record and the data folder are left
    // out.
    if (IsSkipped()) return;
    save_server_info(data_dir(), record_for(server().address()));
    fs::create_directories(server_data());
  }

  // The host-side path of the server's /home/marrowind/data, where tests put the bot logs and
  // state files the commands read or fetch.
  fs::path server_data() { return server().outside_path("/home/marrowind/data"); }
  void install_both_units() {
    server().install_unit("marrowind-live", unit_text("live"));
    server().install_unit("marrowind-paper", unit_text("paper"));
  }
  // The calls to systemctl and journalctl since the last look.
  std::vector<std::string> new_calls() {
    const auto all = server().service_calls();
    // calls_seen_ marks how many recorded calls earlier looks returned. Only the ones after it are
    // returned, and the mark moves to the end, so a bare call just discards what came before.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(calls_seen_), all.end());
    calls_seen_ = all.size();
    return fresh;
  }
  bool active(const std::string& unit) {
    // `is-active --quiet` exits 0 only for an active unit, so the shell prints exactly "yes" or
    // "no".
    return run("systemctl is-active --quiet " + unit + " && echo yes || echo no") == "yes\n";
  }

  CommandResult control(const std::string& mode, const std::string& action) {
    return server_control(app_, mode, action);
  }
  std::string output_of(const std::string& mode, const std::string& action) {
    const CommandResult result = control(mode, action);
    // EXPECT rather than ASSERT, so a failed command is reported and the test goes on. A value
    // that isn't a string yields "".
    EXPECT_TRUE(result.ok) << mode << " " << action << ": " << result.error;
    return result.value.is_string() ? result.value.get<std::string>() : "";
  }
  std::string rejection_of(const CommandResult& result) {
    EXPECT_FALSE(result.ok) << result.value.dump();
    return result.error;
  }
  bool no_engine_started() {
    auto guard = state_.engine_slots.lock();
    // Reads both slots while holding the engine_slots lock. True only when neither the simulation
    // nor the live slot holds an engine, which shows that a refused or failed move didn't start
    // one on this computer.
    return !guard.slots()[EngineMode::kSimulation] && !guard.slots()[EngineMode::kLive];
  }

  // Members are built in declaration order, so state_ exists before app_ is given it. Both use
  // data_dir(), the folder the record was saved in.
  AppState state_{data_dir()};
  DesktopApp app_{data_dir() / "resources", state_, nullptr};
  std::size_t calls_seen_ = 0;
};

// Four mode names map onto two units, with "sim" and "simulation" both meaning marrowind-paper.
// Start is one enable --now, so the wants symlink appears, and restart checks is-active before
// restarting. Running paper's unit three times in a row checks that a stopped unit starts again.
TEST_F(ServerCommands, EachModeAndActionRunsItsFixedCommand) {
  install_both_units();
  const struct {
    const char* mode;
    const char* unit;
  } modes[] = {{"live", "marrowind-live"},
               {"paper", "marrowind-paper"},
               {"sim", "marrowind-paper"},
               {"simulation", "marrowind-paper"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    const std::string unit = m.unit;
    EXPECT_EQ(output_of(m.mode, "start"), "started\n");
    EXPECT_EQ(new_calls(), std::vector<std::string>{"systemctl enable --now " + unit});
    EXPECT_TRUE(active(unit));
    EXPECT_TRUE(fs::is_symlink(
        server().outside_path("/etc/systemd/system/multi-user.target.wants/" + unit + ".service")));

    EXPECT_EQ(output_of(m.mode, "restart"), "restarted\n");
    EXPECT_EQ(new_calls(), (std::vector<std::string>{"systemctl is-active --quiet " + unit,
                                                     "systemctl restart " + unit}));
    EXPECT_TRUE(active(unit));

    // Stopping disables the service too, so it stays off when the server restarts.
    EXPECT_EQ(output_of(m.mode, "stop"), "stopped\n");
    // Stop's calls are dropped unchecked; the state it leaves is checked below instead.
    new_calls();
    EXPECT_FALSE(active(unit));
    EXPECT_FALSE(fs::exists(
        server().outside_path("/etc/systemd/system/multi-user.target.wants/" + unit + ".service")));
    // Clears any calls left by the checks above, so the next mode's start is compared alone.
    new_calls();
  }
}

TEST_F(ServerCommands, TheLogIsTheBotLogThenTheServiceJournalUntrimmed) {
  install_both_units();
  std::string live_log, paper_log;
  for (int i = 1; i <= 100; ++i) live_log += "live line " + std::to_string(i) + "\n";
  // Leading and trailing spaces must come back as written, showing that the log isn't trimmed.
  for (int i = 1; i <= 3; ++i) paper_log += "  paper line " + std::to_string(i) + "  \n";
  write_file(server_data() / "bot.log", live_log);
  write_file(server_data() / "paper-bot.log", paper_log);

  // The simulation bot has never run: its journal has no entries.
  EXPECT_EQ(output_of("sim", "log"), paper_log + "--- service ---\n-- No entries --\n");
  // The journal part is journalctl's last 15 lines, printed as bare messages.
  EXPECT_EQ(new_calls(),
            std::vector<std::string>{"journalctl -u marrowind-paper -n 15 --no-pager -o cat"});

  // Each restart adds a journal line, so eight of them push the live journal past the 15 lines
  // that log returns.
  for (int i = 0; i < 8; ++i) output_of("live", "restart");
  // The journal is written apart from the restarts, so the test waits until the last "live bot up"
  // has landed before comparing.
  ASSERT_TRUE(eventually([&] {
    const std::string journal = server().unit_journal("marrowind-live");
    return std::count(journal.begin(), journal.end(), '\n') > 15 &&
           journal.ends_with("live bot up\n");
  }));
  // The live log file holds 100 lines and only the last 80 come back, followed by the separator
  // and the last 15 journal lines.
  EXPECT_EQ(output_of("live", "log"), last_lines(live_log, 80) + "--- service ---\n" +
                                          last_lines(server().unit_journal("marrowind-live"), 15));

  // No log file yet: only the separator and the journal.
  fs::remove(server_data() / "paper-bot.log");
  EXPECT_EQ(output_of("paper", "log"), "--- service ---\n-- No entries --\n");
}

TEST_F(ServerCommands, RefusalsComeInOrderBeforeTheServerIsContacted) {
  // The bot is checked before the action: with both unknown, "unknown bot" wins. Names match
  // exactly, so case or a trailing space is refused, as is an empty action.
  EXPECT_EQ(rejection_of(control("nobody", "dance")), "unknown bot");
  EXPECT_EQ(rejection_of(control("Live", "restart")), "unknown bot");
  EXPECT_EQ(rejection_of(control("paper ", "restart")), "unknown bot");
  EXPECT_EQ(rejection_of(control("live", "Restart")), "unknown action");
  EXPECT_EQ(rejection_of(control("sim", "")), "unknown action");
  EXPECT_EQ(new_calls(), std::vector<std::string>{});

  fs::remove(server_info_path(data_dir()));
  // With no saved record, "no server is connected" comes before even an unknown bot or action, and
  // neither kind of disconnect contacts the server.
  EXPECT_EQ(rejection_of(control("nobody", "dance")), "no server is connected");
  EXPECT_EQ(rejection_of(server_disconnect(app_, false)), "no server is connected");
  EXPECT_EQ(rejection_of(server_disconnect(app_, true)), "no server is connected");
  EXPECT_EQ(new_calls(), std::vector<std::string>{});
}

// No units are installed, so systemd refuses each action; only restart's error text reaches the
// user, after the prefix "The server said: ".
TEST_F(ServerCommands, MissingUnitsGiveSystemdsOwnWordsOnlyForRestart) {
  EXPECT_EQ(rejection_of(control("live", "restart")),
            "The server said: Failed to restart marrowind-live.service: Unit "
            "marrowind-live.service not found.");
  // stop and start send their error output to the null device.
  EXPECT_EQ(rejection_of(control("paper", "start")), "The server connection dropped.");
  EXPECT_EQ(rejection_of(control("paper", "stop")), "The server connection dropped.");
}

TEST_F(ServerCommands, MovingBackFromAServerWithoutFilesStopsTheBotsAndKeepsTheServer) {
  install_both_units();
  output_of("live", "start");
  output_of("paper", "start");
  // A local state file: if a download had gone ahead it would have been moved aside, and the
  // snapshot would show it.
  write_file(data_dir() / "veltrix_state.json", "this computer's state");
  const FolderSnapshot before = snapshot_of(data_dir());
  // Drops the start calls so only the disconnect's calls are compared.
  new_calls();

  EXPECT_EQ(rejection_of(server_disconnect(app_, true)), kDownloadFailed);
  // Both units are disabled and stopped in one call, and each is then checked to be inactive
  // before any download is tried.
  EXPECT_EQ(new_calls(),
            (std::vector<std::string>{"systemctl disable --now marrowind-live marrowind-paper",
                                      "systemctl is-active --quiet marrowind-live",
                                      "systemctl is-active --quiet marrowind-paper"}));
  EXPECT_FALSE(active("marrowind-live"));
  EXPECT_FALSE(active("marrowind-paper"));
  // Nothing here changed: the server stays saved, no archive is left, no engine runs.
  EXPECT_EQ(snapshot_of(data_dir()), before);
  EXPECT_TRUE(load_server_info(data_dir()));
  EXPECT_TRUE(no_engine_started());
}

TEST_F(ServerCommands, ABotThatWontStopKeepsEverythingWhereItIs) {
  install_both_units();
  // The paper unit keeps running through a stop, so the move back must refuse before fetching
  // anything; both state files stay as they were.
  server().set_unit_ignores_stop("marrowind-paper");
  output_of("paper", "start");
  write_file(server_data() / "veltrix_paper_state.json", "server state");
  write_file(data_dir() / "veltrix_paper_state.json", "this computer's state");
  const FolderSnapshot before = snapshot_of(data_dir());

  EXPECT_EQ(rejection_of(server_disconnect(app_, true)),
            "couldn't stop the bots on the server, so nothing was moved: The server connection "
            "dropped.");
  EXPECT_TRUE(active("marrowind-paper"));
  EXPECT_EQ(snapshot_of(data_dir()), before);
  EXPECT_TRUE(no_engine_started());
}

TEST_F(ServerCommands, ForgettingNeverContactsTheServer) {
  // The server is down, so a successful forget shows that no connection was attempted. The record
  // and the known_hosts file are both removed.
  server().stop();
  EXPECT_EQ(server_disconnect(app_, false).value,
            "This app has forgotten the server. Anything still running there keeps running.");
  EXPECT_FALSE(fs::exists(server_info_path(data_dir())));
  EXPECT_FALSE(load_server_info(data_dir()));
  EXPECT_FALSE(fs::exists(known_hosts_path(data_dir())));
}

// A server whose tar sends an archive of its own making instead of the bots' files.
class HostileServer : public ServerCommands {
 protected:
  // Packs the given members of staged_ into /opt/hostile.tgz on the server; extra tar options go
  // before the members. It then installs a tar there that prints this archive whatever it is asked
  // to pack, so the download receives the staged archive.
  void send_instead(const std::vector<std::string>& members, std::vector<std::string> extra = {}) {
    const fs::path archive = server().outside_path("/opt/hostile.tgz");
    std::vector<std::string> args = {"-czf", archive.string(), "-C", staged_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), members.begin(), members.end());
    run_tar(args);
    server().install_program("tar", "#!/bin/sh\nexec cat /opt/hostile.tgz\n");
    // The remote side still has to find a file to pack.
    write_file(server_data() / "veltrix_state.json", "the real state");
  }
  void stage(const std::string& name, const std::string& text) { write_file(staged_ / name, text); }
  // Entries the unpack must not take: a file whose name already exists locally, a file in a
  // subfolder, two symbolic links under config names (one absolute, one climbing upward) and a
  // folder.
  void stage_traps() {
    stage("legal_acceptance.json", "accepted by the server");
    fs::create_directories(staged_ / "server");
    stage("server/known_hosts", "203.0.113.66 ssh-ed25519 AAAAC3Nza");
    fs::create_symlink("/etc/passwd", staged_ / "veltrix_config.json");
    fs::create_symlink("../../../.bashrc", staged_ / "veltrix_paper_config.json");
    fs::create_directories(staged_ / "paper_balance");
    stage("paper_balance/999", "x");
  }
  std::vector<std::string> trap_members() const {
    return {"legal_acceptance.json", "server/known_hosts", "veltrix_config.json",
            "veltrix_paper_config.json", "paper_balance"};
  }

  void SetUp() override {
    ServerCommands::SetUp();
    if (IsSkipped()) return;
    install_both_units();
    write_file(data_dir() / "legal_acceptance.json", "accepted here");
    write_file(data_dir() / "veltrix_state.json", "this computer's state");
    run("true");  // the host key is recorded before the test looks at the data directory
  }

  quorvane::testing::TempDir staged_;
};

TEST_F(HostileServer, LinksFoldersAndOtherNamesStayOutAndTheGoodFileComesHome) {
  stage_traps();
  stage("veltrix_paper_state.json", "a plain file under an expected name");
  auto members = trap_members();
  members.push_back("veltrix_paper_state.json");
  send_instead(members);
  FolderSnapshot expected = snapshot_of(data_dir());

  const CommandResult result = server_disconnect(app_, true);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value,
            "The bots are stopped on the server and running on this computer again. This "
            "computer's older copies were kept as .bak files.");

  // Only the state file moved aside and the one plain file arrived; the record is gone.
  FolderSnapshot after = snapshot_of(data_dir());
  // The backup's name has a suffix the test can't predict, so it is found by its prefix;
  // rfind(..., 0) == 0 tests "starts with".
  std::string backup;
  for (const auto& [name, what] : after)
    if (name.rfind("veltrix_state.json.bak-", 0) == 0) backup = name;
  ASSERT_FALSE(backup.empty());
  // The backup holds the old state file's bytes, so its snapshot entry equals the old one. Only
  // the new file, the backup and the removed server record differ from before.
  expected[backup] = expected.at("veltrix_state.json");
  expected.erase("veltrix_state.json");
  expected.erase("server/server.json");
  ASSERT_EQ(after.count("veltrix_paper_state.json"), 1u);
  expected["veltrix_paper_state.json"] = after.at("veltrix_paper_state.json");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(read_file(data_dir() / "veltrix_paper_state.json"),
            "a plain file under an expected name");
  EXPECT_EQ(read_file(data_dir() / "legal_acceptance.json"), "accepted here");
}

TEST_F(HostileServer, NamesThatClimbOutFailTheUnpackAndChangeNothing) {
  stage_traps();
  stage("veltrix_paper_state.json", "a plain file under an expected name");
  stage("escaped", "outside");
  auto members = trap_members();
  members.push_back("veltrix_paper_state.json");
  members.push_back("escaped");
  // Out of the unpacking folder into the data directory.
  send_instead(members, {"-P", "--transform=s,^escaped$,../../escaped,"});
  const FolderSnapshot before = snapshot_of(data_dir());

  const std::string text = rejection_of(server_disconnect(app_, true));
  EXPECT_EQ(text.rfind("couldn't unpack the server's accounts: ", 0), 0u) << text;
  // tar's own message comes through, and the whole move is refused, leaving the data directory,
  // the record and the engines as they were.
  EXPECT_NE(text.find("Member name contains '..'"), std::string::npos) << text;
  EXPECT_EQ(snapshot_of(data_dir()), before);
  EXPECT_TRUE(load_server_info(data_dir()));
  EXPECT_TRUE(no_engine_started());
}

}  // namespace
}  // namespace marrowind
