// reset_simulation through the driver: refused amounts change nothing; a good
// amount archives the account under one suffix, writes paper_balance first
// and starts the simulation engine at it (the real engine: its new port,
// an empty ledger at the amount, awaiting a strategy); a WAL holding
// committed rows is archived whole; two resets in one second keep both
// archives; a stray that keeps coming back refuses the reset; and every
// other sentence of the failures.
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>

#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/desktop/support/private_mounts.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/offline_env.h"
#include "tests/support/wal_rows.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The single refusal text for every amount that is not above zero, shared by the tests below.
constexpr const char* kAboveZero = "Pick a starting amount above zero.";

// Wall-clock Unix seconds, the same unit as the archive suffixes, so a suffix can be checked
// against the second in which a reset began.
std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every file of the data directory by name, with its bytes.
std::map<std::string, std::string> data_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Only regular files count, so directories do not enter the comparison.
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_text(entry.path());
  }
  // What the engines write themselves, and the marker of every start.
  for (const char* name : {"fake_engine_events.jsonl", "paper-bot.log", "runtime_paper.json",
                           ".veltrix_paper_pick_strategy"}) {
    files.erase(name);
  }
  return files;
}

// The suffixes ("1767225600") of every backup name in the directory.
std::set<std::string> backup_suffixes(const fs::path& dir) {
  std::set<std::string> suffixes;
  // Matches the whole name: "x.bak-42", "x.bak-42-wal" and "x.bak-42-shm" all give "42", so an
  // archive and its companions count as one suffix. A name with anything after the digits other
  // than -wal or -shm does not match.
  const std::regex backup(R"(.*\.bak-(\d+)(-wal|-shm)?)");
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, match, backup)) suffixes.insert(match[1]);
  }
  return suffixes;
}

class DriverReset : public DriverTest {
 protected:
  // Each tag marks all three account files, so an archive's contents show which reset moved them.
  void write_account(const std::string& tag) {
    sandbox_.write("veltrix_paper_signals.db", "database " + tag);
    sandbox_.write("veltrix_paper_signals.db-wal", "wal " + tag);
    sandbox_.write("veltrix_paper_state.json", "state " + tag);
  }
  std::string data(const std::string& name) const { return read_text(sandbox_.data_dir() / name); }
  // Uses EXPECT, not ASSERT, so it always returns only_engine's answer. Callers that need a pid
  // check it themselves.
  pid_t started_sim(DriverProcess& driver) {
    const DriverReply started = driver.call("start_engine", {{"mode", "sim"}});
    EXPECT_TRUE(started.ok) << started.err;
    return only_engine("sim");
  }
};

TEST_F(DriverReset, AmountsNotAboveZeroChangeNothing) {
  write_account("old");
  DriverProcess& driver = start_driver();
  const pid_t engine = started_sim(driver);
  ASSERT_NE(engine, 0);
  const auto before = data_files(sandbox_.data_dir());

  // All four amounts, including negative zero and -1e308, must get the same refusal. SCOPED_TRACE
  // names the one that failed.
  for (const json& balance : {json(0), json(-0.0), json(-5), json(-1e308)}) {
    SCOPED_TRACE(balance.dump());
    EXPECT_EQ(driver.call("reset_simulation", {{"balance", balance}}).err, kAboveZero);
  }
  // A string is refused by its type, so the error only needs to name the balance field, not match
  // kAboveZero.
  const DriverReply text = driver.call("reset_simulation", {{"balance", "100"}});
  EXPECT_FALSE(text.ok);
  EXPECT_NE(text.err.find("balance"), std::string::npos) << text.err;

  // After every refusal, the data files, the running engine and the single start must be as they
  // were before.
  EXPECT_EQ(data_files(sandbox_.data_dir()), before);
  EXPECT_TRUE(process_alive(engine));
  EXPECT_TRUE(sandbox_.events_of(engine, "term").empty());
  EXPECT_EQ(sandbox_.starts("sim").size(), 1u);
}

TEST_F(DriverReset, AGoodAmountIsWrittenFirstTheAccountArchivedUnderOneSuffixAndTheEngineStarted) {
  write_account("old");
  // The shm file must join the archive under the same suffix.
  sandbox_.write("veltrix_paper_signals.db-shm", "shm old");
  // veltrix_signals.db and veltrix_paper_settings.json are not part of the simulation account, so
  // they must stay in place and untouched.
  sandbox_.write("veltrix_signals.db", "live database");
  sandbox_.write("veltrix_paper_settings.json", R"({"kept": true})");
  DriverProcess& driver = start_driver();
  const pid_t old_engine = started_sim(driver);
  // Taken after the engine is up and before the reset, so the archive suffix must be at least this
  // second.
  const auto before = unix_seconds();

  const DriverReply reset = driver.call("reset_simulation", {{"balance", 250.5}});
  ASSERT_TRUE(reset.ok) << reset.err;
  EXPECT_EQ(data("paper_balance"), "250.5");

  const std::set<std::string> suffixes = backup_suffixes(sandbox_.data_dir());
  // The database, WAL, shm and state files all share this one suffix.
  ASSERT_EQ(suffixes.size(), 1u);
  const std::string t = *suffixes.begin();
  EXPECT_GE(std::stoll(t), before);
  EXPECT_EQ(data("veltrix_paper_signals.db.bak-" + t), "database old");
  EXPECT_EQ(data("veltrix_paper_signals.db.bak-" + t + "-wal"), "wal old");
  EXPECT_EQ(data("veltrix_paper_signals.db.bak-" + t + "-shm"), "shm old");
  EXPECT_EQ(data("veltrix_paper_state.json.bak-" + t), "state old");
  for (const char* gone : {"veltrix_paper_signals.db", "veltrix_paper_signals.db-wal",
                           "veltrix_paper_signals.db-shm", "veltrix_paper_state.json"}) {
    EXPECT_FALSE(file_exists(gone)) << gone;
  }
  EXPECT_EQ(data("veltrix_signals.db"), "live database");
  EXPECT_EQ(data("veltrix_paper_settings.json"), R"({"kept": true})");

  EXPECT_FALSE(process_alive(old_engine));
  // The old engine gets exactly one TERM before the new one starts.
  EXPECT_EQ(sandbox_.events_of(old_engine, "term").size(), 1u);
  const auto starts = sandbox_.starts("sim");
  ASSERT_EQ(starts.size(), 2u);
  const auto args = starts[1]["args"].get<std::vector<std::string>>();
  ASSERT_GE(args.size(), 3u);
  // The new start ends with --dry-run --balance 250.5, the same text that was written to
  // paper_balance.
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"--dry-run", "--balance", "250.5"}));
  EXPECT_EQ(starts[1]["marker"], "1");
  // A successful reset answers with the new engine's port, and get_endpoints must publish the same
  // port.
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["port"], reset.value);

  // A whole number given as a JSON integer is written without a fraction.
  ASSERT_TRUE(driver.call("reset_simulation", {{"balance", 1000}}).ok);
  EXPECT_EQ(data("paper_balance"), "1000");
  EXPECT_EQ(sandbox_.starts("sim").back()["args"].back(), "1000");
}

TEST_F(DriverReset, TwoResetsWithinASecondKeepBothArchives) {
  // Backups of this second and the next two are there already: none of them
  // may be replaced.
  const auto now = unix_seconds();
  for (auto s = now; s < now + 3; ++s)
    sandbox_.write("veltrix_paper_state.json.bak-" + std::to_string(s),
                   "earlier " + std::to_string(s));
  DriverProcess& driver = start_driver();
  started_sim(driver);

  write_account("one");
  ASSERT_TRUE(driver.call("reset_simulation", {{"balance", 100}}).ok);
  write_account("two");
  ASSERT_TRUE(driver.call("reset_simulation", {{"balance", 200}}).ok);

  for (auto s = now; s < now + 3; ++s) {
    EXPECT_EQ(data("veltrix_paper_state.json.bak-" + std::to_string(s)),
              "earlier " + std::to_string(s));
  }
  std::vector<std::string> archived;
  // backup_suffixes also returns the three state-only backups seeded above. Keeping only the
  // suffixes that have a database archive leaves the two resets. The set orders strings, and digit
  // strings of equal length sort as numbers, so archived[0] is the first reset.
  for (const auto& t : backup_suffixes(sandbox_.data_dir())) {
    if (file_exists("veltrix_paper_signals.db.bak-" + t)) archived.push_back(t);
  }
  ASSERT_EQ(archived.size(), 2u);
  // The seeded seconds now to now+2 are taken, so the first archive lands at now+3 or later. The
  // second reset gets its own suffix even within the same second.
  EXPECT_GE(std::stoll(archived[0]), now + 3);
  EXPECT_EQ(data("veltrix_paper_signals.db.bak-" + archived[0]), "database one");
  EXPECT_EQ(data("veltrix_paper_state.json.bak-" + archived[0]), "state one");
  EXPECT_EQ(data("veltrix_paper_signals.db.bak-" + archived[1] + "-wal"), "wal two");
  EXPECT_EQ(data("veltrix_paper_state.json.bak-" + archived[1]), "state two");
}

TEST_F(DriverReset, AStrayThatKeepsComingBackRefusesTheResetAndArchivesNothing) {
  write_account("old");
  sandbox_.write("paper_balance", "700");
  DriverProcess& driver = start_driver();
  started_sim(driver);
  const auto before = data_files(sandbox_.data_dir());

  // A supervisor of someone else's that starts the engine again whenever it ends.
  std::string loop = "while :; do '" + sandbox_.engine_program().string() + "'";
  // Every argument is wrapped in single quotes for sh -c. stray_args is given the data dir and the
  // state file name, which is the file the reset would archive.
  for (const auto& arg :
       sandbox_.stray_args(sandbox_.data_dir().string(), "veltrix_paper_state.json")) {
    loop += " '" + arg + "'";
  }
  loop += "; sleep 0.05; done";
  ChildUnderTest respawner("/bin/sh", {"sh", "-c", loop});
  // Two sim starts are expected: the driver's engine and the respawner's first engine.
  ASSERT_TRUE(eventually([&] { return sandbox_.starts("sim").size() == 2; }));

  const DriverReply reset = driver.call("reset_simulation", {{"balance", 300}});
  EXPECT_EQ(reset.err,
            "a simulation engine is still running and would overwrite the new account — quit and "
            "reopen the app, then try again");
  // The refusal must archive nothing and leave the data files exactly as they were.
  EXPECT_EQ(data_files(sandbox_.data_dir()), before);
  // The engine that ran before runs again, at the amount it had.
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], true);
  std::vector<std::vector<std::string>> ours;  // the respawner's engines have no --dry-run
  // The driver's own starts carry --dry-run. Waiting for two of them means that the engine stopped
  // for the reset has been started again.
  ASSERT_TRUE(eventually([&] {
    ours.clear();
    for (const json& start : sandbox_.starts("sim")) {
      const auto args = start["args"].get<std::vector<std::string>>();
      if (std::find(args.begin(), args.end(), "--dry-run") != args.end()) ours.push_back(args);
    }
    return ours.size() == 2;
  }));
  // The restarted engine takes the amount that paper_balance held, 700, not the refused 300.
  EXPECT_EQ(std::vector<std::string>(ours[1].end() - 2, ours[1].end()),
            (std::vector<std::string>{"--balance", "700"}));

  ::kill(respawner.pid(), SIGKILL);
  // The shell is killed first so it can start no more engines, and it is waited for before the
  // driver stops its own engine.
  respawner.wait(10s);
  driver.call("stop_engine", {{"mode", "sim"}});  // ends the last one it started
}

TEST_F(DriverReset, AStartingAmountThatCantBeWrittenIsRefusedBeforeTheEngineStops) {
  // Needs private mounts; without them the test is skipped.
  if (const std::string why = PrivateMounts::unavailable_reason(); !why.empty())
    GTEST_SKIP() << why;
  PrivateMounts mounts;
  // A 256 KiB tmpfs covers the data dir. It is mounted before the account is written, so every
  // file lives on it, and fill_file_system then leaves no room.
  mounts.mount_tmpfs(sandbox_.data_dir(), 256 * 1024);
  write_account("old");
  DriverProcess& driver = start_driver();
  const pid_t engine = started_sim(driver);
  const json port = driver.call("get_endpoints").value["sim"]["port"];
  fill_file_system(sandbox_.data_dir());

  const DriverReply reset = driver.call("reset_simulation", {{"balance", 300}});
  // Writing the amount fails with ENOSPC (28) before the engine is stopped. The same engine and
  // port remain, the old state stays, and neither paper_balance nor its .tmp is left behind.
  EXPECT_EQ(reset.err, "couldn't save the starting amount: No space left on device (os error 28)");
  EXPECT_TRUE(process_alive(engine));
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["port"], port);
  EXPECT_EQ(data("veltrix_paper_state.json"), "state old");
  EXPECT_FALSE(file_exists("paper_balance"));
  EXPECT_FALSE(file_exists("paper_balance.tmp"));
  drivers_.clear();  // the driver and its engine end before the mount goes
}

TEST_F(DriverReset, AStartingAmountThatCantTakeItsPlaceIsRefusedAndTheEngineRunsAgain) {
  write_account("old");
  sandbox_.write("paper_balance", "700");
  DriverProcess& driver = start_driver();
  const pid_t old_engine = started_sim(driver);
  // The new amount is written, but a folder keeps it from its place.
  fs::remove(sandbox_.data_dir() / "paper_balance");
  fs::create_directories(sandbox_.data_dir() / "paper_balance" / "in the way");

  const DriverReply reset = driver.call("reset_simulation", {{"balance", 300}});
  // This failure comes after the engine was stopped but before anything is archived. The account
  // stays, no backup suffix exists, and the .tmp file is cleaned up.
  EXPECT_EQ(reset.err, "couldn't save the starting amount: Is a directory (os error 21)");
  EXPECT_EQ(data("veltrix_paper_signals.db"), "database old");
  EXPECT_EQ(data("veltrix_paper_signals.db-wal"), "wal old");
  EXPECT_EQ(data("veltrix_paper_state.json"), "state old");
  EXPECT_TRUE(backup_suffixes(sandbox_.data_dir()).empty());
  EXPECT_FALSE(file_exists("paper_balance.tmp"));

  // The stopped engine is not left down: a second sim start appears and publishes a port.
  EXPECT_FALSE(process_alive(old_engine));
  ASSERT_TRUE(eventually([&] { return sandbox_.starts("sim").size() == 2; }));
  const pid_t again = sandbox_.starts("sim")[1]["pid"].get<pid_t>();
  EXPECT_TRUE(process_alive(again));
  ASSERT_TRUE(
      eventually([&] { return driver.call("get_endpoints").value["sim"]["port"].is_number(); }));
}

TEST_F(DriverReset, AnEngineThatCantStartOrPublishIsReportedAfterTheArchive) {
  write_account("old");
  // MARROWIND_PORT_WAIT is set to 1 for this driver, and the second reset below reaches its
  // time-out through that wait.
  DriverProcess& driver = start_driver(/*startup=*/false, {{"MARROWIND_PORT_WAIT", "1"}});
  started_sim(driver);

  // With the engine program moved aside the start fails, yet paper_balance holds 300 and one
  // archive exists. The start comes after both steps, and sim is reported as not running.
  fs::rename(sandbox_.engine_program(), sandbox_.root() / "engine-aside");
  EXPECT_EQ(driver.call("reset_simulation", {{"balance", 300}}).err,
            "engine binary 'quorvane-engine' not found in the app bundle (looked in "
            "Resources/binaries/ and Resources/)");
  EXPECT_EQ(data("paper_balance"), "300");
  EXPECT_EQ(backup_suffixes(sandbox_.data_dir()).size(), 1u);
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], false);

  fs::rename(sandbox_.root() / "engine-aside", sandbox_.engine_program());
  // The program is restored but scripted never to publish. The reset reports the time-out, the
  // amount 400 is written, and the engine process still counts as running.
  sandbox_.script({{"sim", {{"publish", "never"}}}});
  EXPECT_EQ(driver.call("reset_simulation", {{"balance", 400}}).err,
            "the simulation engine didn't restart in time");
  EXPECT_EQ(data("paper_balance"), "400");
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], true);
}

TEST_F(DriverReset, ANewEngineThatEndsAtOnceIsReportedAtOnceWithItsLog) {
  write_account("old");
  DriverProcess& driver = start_driver();
  started_sim(driver);

  // The new engine is scripted to exit at once with status 1 and to leave a message in its log.
  sandbox_.script({{"sim",
                    {{"publish", "never"},
                     {"exit_after_ms", 0},
                     {"exit_code", 1},
                     {"exit_message", "database or disk is full"}}}});
  const fs::path log = sandbox_.data_dir() / "paper-bot.log";
  // The error carries the exit status and the log path. By then the archive and paper_balance are
  // already done.
  EXPECT_EQ(driver.call("reset_simulation", {{"balance", 300}}).err,
            "the simulation engine ended before it was ready (exit status 1); its log says why: " +
                log.string());
  EXPECT_NE(read_text(log).find("database or disk is full"), std::string::npos);
  EXPECT_EQ(data("paper_balance"), "300");
  EXPECT_EQ(backup_suffixes(sandbox_.data_dir()).size(), 1u);
}

// With the real engine from the bundle and the fake exchange.
class DriverResetRealEngine : public DriverTest {
 protected:
  DriverProcess& start_real_driver() {
    DriverOptions options = sandbox_.driver_options();
    options.resources.clear();
    options.env = quorvane::testing::offline_env(sandbox_.home());
    options.env["QUORVANE_KALSHI_HOST"] = fake_.base_url();
    drivers_.push_back(std::make_unique<DriverProcess>(options));
    return *drivers_.back();
  }
  // Returns null json when there is no reply and a discarded value when the body is not JSON, so
  // callers test is_object.
  json status(int port, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    const auto reply = client.Get("/status", {{"Authorization", "Bearer " + token}});
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }
  quorvane::testing::FakeExchange fake_;
};

// Counts the rows of table kept in a database file, or returns -1. The file is opened read-write
// without create, so a missing archive fails instead of producing an empty new database. A failed
// query leaves -1 because the callback never runs. sqlite3_close is called in both cases, and
// closing a null handle does nothing.
int rows_in(const fs::path& database) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT count(*) FROM kept",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::stoi(values[0]);
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

TEST_F(DriverResetRealEngine,
       TheNewEngineServesItsPortWithAnEmptyLedgerAtTheAmountAwaitingAStrategy) {
  // Leaves 300 committed rows of table kept in the WAL. The archive then counts 300 only if the
  // WAL moved with the database under the matching name "<db>.bak-<t>-wal", which SQLite opens
  // alongside "<db>.bak-<t>".
  quorvane::testing::leave_rows_in_wal((sandbox_.data_dir() / "veltrix_paper_signals.db").string(),
                                       "kept", 300);
  DriverProcess& driver = start_real_driver();
  const DriverReply reset = driver.call("reset_simulation", {{"balance", 250.5}});
  ASSERT_TRUE(reset.ok) << reset.err << "\n" << read_text(sandbox_.data_dir() / "paper-bot.log");

  const std::set<std::string> suffixes = backup_suffixes(sandbox_.data_dir());
  ASSERT_EQ(suffixes.size(), 1u);
  EXPECT_EQ(rows_in(sandbox_.data_dir() / ("veltrix_paper_signals.db.bak-" + *suffixes.begin())),
            300);

  const json endpoints = driver.call("get_endpoints").value;
  EXPECT_EQ(endpoints["sim"]["port"], reset.value);
  const json engine = status(reset.value.get<int>(), endpoints["token"].get<std::string>());
  ASSERT_TRUE(engine.is_object()) << engine;
  // The new engine must report the reset amount, no open positions, that it awaits a strategy, and
  // that it is a dry run.
  EXPECT_EQ(engine["balance"], 250.5);
  EXPECT_EQ(engine["open_positions"], 0);
  EXPECT_EQ(engine["awaiting_strategy"], true);
  EXPECT_EQ(engine["dry_run"], true);
}

}  // namespace
}  // namespace marrowind::testing
