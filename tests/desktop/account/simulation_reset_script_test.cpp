// The remote reset command, piece by piece as the server runs it, and run for
// real by bash on a folder of ours with stand-ins for systemctl, date, chown.
#include "desktop/account/simulation_reset_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// The expected command is the pieces joined with "; " in this exact order, so any reordering,
// extra piece or changed wording fails the single string comparison.
TEST(RemoteResetCommand, IsFifteenPiecesInOrder) {
  const std::string command = remote_reset_command("/home/marrowind/data", "250.5");
  const std::vector<std::string> pieces = {
      "set -e",
      "systemctl stop marrowind-paper",
      "for i in $(seq 1 20); do systemctl is-active --quiet marrowind-paper || break; sleep 0.5; "
      "done",
      "if systemctl is-active --quiet marrowind-paper; then echo 'ERROR: the simulation bot on "
      "the server would not stop, so nothing was reset.'; exit 3; fi",
      "ts=$(date +%s)",
      "cd /home/marrowind/data",
      "while [ -e veltrix_paper_signals.db.bak-$ts ] || [ -e veltrix_paper_signals.db.bak-$ts-wal "
      "] || [ -e veltrix_paper_signals.db.bak-$ts-shm ] || [ -e veltrix_paper_state.json.bak-$ts "
      "] || [ -e veltrix_paper_state.json.bak-$ts.journal ]; do ts=$((ts + 1)); done; for f in "
      "veltrix_paper_signals.db veltrix_paper_state.json; do if [ -e \"$f\" ]; then mv \"$f\" "
      "\"$f.bak-$ts\"; fi; done",
      "for s in wal shm; do if [ -e \"veltrix_paper_signals.db-$s\" ]; then mv "
      "\"veltrix_paper_signals.db-$s\" \"veltrix_paper_signals.db.bak-$ts-$s\"; fi; done; rm -f "
      "veltrix_paper_state.json",
      "if [ -e veltrix_paper_state.json.journal ]; then mv veltrix_paper_state.json.journal "
      "veltrix_paper_state.json.bak-$ts.journal; fi; rm -f veltrix_paper_state.json.journal",
      "printf '%s' '250.5' > paper_balance",
      ": > .veltrix_paper_pick_strategy",
      "chown marrowind:marrowind paper_balance .veltrix_paper_pick_strategy",
      "chmod 600 paper_balance",
      "systemctl enable --now marrowind-paper >/dev/null 2>&1",
      "echo reset"};
  std::string expected;
  // The empty check keeps a separator off the front: the first piece goes in bare and each later
  // one follows "; ".
  for (const auto& piece : pieces) expected += (expected.empty() ? "" : "; ") + piece;
  EXPECT_EQ(command, expected);
}

// Runs the command with `dir` as the data folder and stand-ins first on PATH:
// systemctl (active while the file "active" exists), date (a fixed second),
// chown (records its arguments).
struct ScriptRun {
  // The shell's exit code, taken with WEXITSTATUS; output holds stdout and stderr together.
  int status;
  std::string output;
};

// root/calls is appended to and never cleared, so repeated runs with the same root would pile
// their calls into one log.
ScriptRun run_script(const TempDir& root, const fs::path& dir) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const auto stand_in = [&](const std::string& name, const std::string& body) {
    write_file(bin / name, "#!/bin/sh\n" + body + "\n");
    ::chmod((bin / name).c_str(), 0755);
  };
  // systemctl logs its arguments to root/calls; is-active succeeds only while root/active exists,
  // and every other subcommand exits 0, so without that file the wait loop breaks on its first
  // check.
  stand_in("systemctl", "echo \"$*\" >> '" + (root / "calls").string() +
                            "'\ncase \"$1\" in is-active) [ -e '" + (root / "active").string() +
                            "' ];; *) exit 0;; esac");
  // A fixed second makes the backup suffix predictable, so a test can place earlier backups that
  // collide with it.
  stand_in("date", "echo 1767225600");
  stand_in("chown", "echo \"chown $*\" >> '" + (root / "calls").string() + "'");
  // sleep returning at once keeps a service that stays active from holding the run for the loop's
  // 20 × 0.5 = 10 seconds.
  stand_in("sleep", "exit 0");
  const std::string script = remote_reset_command(dir.string(), "1000");
  write_file(root / "script.sh", script);
  const std::string command = "cd / && PATH='" + bin.string() + "':\"$PATH\" bash '" +
                              (root / "script.sh").string() + "' > '" + (root / "out").string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  return {WEXITSTATUS(status), read_file(root / "out")};
}

// Trace: ts starts at 1767225600, taken by db.bak, so it becomes 1767225601, taken by the json
// journal backup, so it becomes 1767225602, where all five names are free and every file is
// archived together.
TEST(RemoteResetCommand, ArchivesTheDatabaseWithItsCompanionsAndTheJournalUnderTheFirstFreeSecond) {
  TempDir root;
  const fs::path dir = root / "data";
  fs::create_directories(dir);
  write_file(dir / "veltrix_paper_signals.db", "db");
  write_file(dir / "veltrix_paper_signals.db-wal", "wal");
  write_file(dir / "veltrix_paper_signals.db-shm", "shm");
  write_file(dir / "veltrix_paper_state.json", "state");
  write_file(dir / "veltrix_paper_state.json.journal", "journal");
  write_file(dir / "veltrix_paper_signals.db.bak-1767225600", "an earlier reset");
  write_file(dir / "veltrix_paper_state.json.bak-1767225601.journal", "an earlier journal");

  const ScriptRun run = run_script(root, dir);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "reset\n");
  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db.bak-1767225600"), "an earlier reset");
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-1767225601.journal"),
            "an earlier journal");
  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db.bak-1767225602"), "db");
  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db.bak-1767225602-wal"), "wal");
  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db.bak-1767225602-shm"), "shm");
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-1767225602"), "state");
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-1767225602.journal"), "journal");
  for (const char* gone :
       {"veltrix_paper_signals.db", "veltrix_paper_signals.db-wal", "veltrix_paper_signals.db-shm",
        "veltrix_paper_state.json", "veltrix_paper_state.json.journal"}) {
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  }
  // printf writes the balance with no trailing newline, so the file holds exactly the string
  // passed in.
  EXPECT_EQ(read_file(dir / "paper_balance"), "1000");
  EXPECT_EQ(fs::status(dir / "paper_balance").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(dir / ".veltrix_paper_pick_strategy"), "");
  // The loop's first is-active fails and breaks, then the guard after the loop asks once more,
  // which gives two is-active lines before chown.
  EXPECT_EQ(read_file(root / "calls"),
            "stop marrowind-paper\nis-active --quiet marrowind-paper\nis-active --quiet "
            "marrowind-paper\nchown marrowind:marrowind paper_balance "
            ".veltrix_paper_pick_strategy\nenable --now marrowind-paper\n");
}

TEST(RemoteResetCommand, AServiceThatStaysActiveChangesNothing) {
  TempDir root;
  const fs::path dir = root / "data";
  fs::create_directories(dir);
  write_file(dir / "veltrix_paper_signals.db", "db");
  write_file(dir / "paper_balance", "500");
  write_file(root / "active", "");

  const ScriptRun run = run_script(root, dir);
  // Status 3 comes from the guard after twenty failed waits; the script exits before the cd, so no
  // file is moved, rewritten or created.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.output,
            "ERROR: the simulation bot on the server would not stop, so nothing was reset.\n");
  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db"), "db");
  EXPECT_EQ(read_file(dir / "paper_balance"), "500");
  EXPECT_FALSE(fs::exists(dir / ".veltrix_paper_pick_strategy"));
}

}  // namespace
}  // namespace marrowind
