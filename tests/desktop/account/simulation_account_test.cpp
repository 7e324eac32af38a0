// Archiving the simulation account: a WAL that a writer left behind (it
// exited without closing the database) moves with the database, so every
// committed row is in the backup; a database whose rename fails keeps its
// companions; the engine's booking journal goes with the state file and never
// stays under its live name; backup names never replace an earlier archive.
#include "desktop/account/simulation_account.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/support/wal_rows.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

constexpr int kRows = 250;

int count_rows(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  int rows = -1;
  sqlite3_exec(
      db, "SELECT count(*) FROM signals",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::stoi(values[0]);
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

TEST(SimulationAccount, AWalLeftByAWriterMovesWithTheDatabaseAndKeepsEveryRow) {
  TempDir dir;
  const fs::path database = dir / "veltrix_paper_signals.db";
  quorvane::testing::leave_rows_in_wal(database.string(), "signals", kRows);
  ASSERT_GT(fs::file_size(dir / "veltrix_paper_signals.db-wal"), 0u);
  write_file(dir / "veltrix_paper_state.json", R"({"balance": 1000})");

  archive_simulation_account(dir.path(), 1767225600);

  for (const char* name : {"veltrix_paper_signals.db", "veltrix_paper_signals.db-wal",
                           "veltrix_paper_signals.db-shm", "veltrix_paper_state.json"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name << " stayed under its live name";
  }
  EXPECT_TRUE(fs::exists(dir / "veltrix_paper_signals.db.bak-1767225600-wal"));
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-1767225600"), R"({"balance": 1000})");
  EXPECT_EQ(count_rows(dir / "veltrix_paper_signals.db.bak-1767225600"), kRows);
}

TEST(SimulationAccount, ADatabaseThatCantBeRenamedKeepsItsCompanions) {
  TempDir dir;
  // A folder in the backup's place makes the database's rename fail.
  write_file(dir / "veltrix_paper_signals.db", "database");
  write_file(dir / "veltrix_paper_signals.db-wal", "wal");
  fs::create_directories(dir / "veltrix_paper_signals.db.bak-7" / "taken");
  write_file(dir / "veltrix_paper_state.json", "state");

  archive_simulation_account(dir.path(), 7);

  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db"), "database");
  EXPECT_EQ(read_file(dir / "veltrix_paper_signals.db-wal"), "wal");
  EXPECT_FALSE(fs::exists(dir / "veltrix_paper_signals.db.bak-7-wal"));
  // The state file is archived all the same: the new engine starts empty.
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-7"), "state");
  EXPECT_FALSE(fs::exists(dir / "veltrix_paper_state.json"));
}

// What the engine leaves beside its state file after a kill: bookings not
// yet folded into the state file.
constexpr const char* kJournal =
    "{\"journal\":1,\"after\":null}\n{\"kind\":\"buy\",\"ledger\":{\"balance\":90}}\n";

TEST(SimulationAccount, TheBookingJournalIsArchivedWithTheStateFile) {
  TempDir dir;
  write_file(dir / "veltrix_paper_state.json", "state");
  write_file(dir / "veltrix_paper_state.json.journal", kJournal);

  archive_simulation_account(dir.path(), 11);

  EXPECT_FALSE(fs::exists(dir / "veltrix_paper_state.json"));
  EXPECT_FALSE(fs::exists(dir / "veltrix_paper_state.json.journal"));
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-11"), "state");
  EXPECT_EQ(read_file(dir / "veltrix_paper_state.json.bak-11.journal"), kJournal);
}

TEST(SimulationAccount, AJournalThatCantBeArchivedIsDeletedAllTheSame) {
  for (const bool with_state : {true, false}) {
    SCOPED_TRACE(with_state ? "beside a state file" : "without a state file");
    TempDir dir;
    if (with_state) write_file(dir / "veltrix_paper_state.json", "state");
    write_file(dir / "veltrix_paper_state.json.journal", kJournal);
    // A folder in the backup's place makes the journal's rename fail.
    fs::create_directories(dir / "veltrix_paper_state.json.bak-12.journal" / "taken");

    archive_simulation_account(dir.path(), 12);

    // Left behind, its bookings would be replayed into the new account.
    EXPECT_FALSE(fs::exists(dir / "veltrix_paper_state.json.journal"));
    EXPECT_FALSE(fs::exists(dir / "veltrix_paper_state.json"));
  }
}

TEST(SimulationAccount, NothingToArchiveChangesNothing) {
  TempDir dir;
  write_file(dir / "paper_balance", "500");
  archive_simulation_account(dir.path(), 9);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"paper_balance"});
}

TEST(SimulationAccount, TheBackupSecondSkipsEverySecondThatHasABackupName) {
  TempDir dir;
  EXPECT_EQ(free_backup_second(dir.path(), 100), 100u);
  write_file(dir / "veltrix_paper_signals.db.bak-100", "");
  write_file(dir / "veltrix_paper_signals.db.bak-101-wal", "");
  write_file(dir / "veltrix_paper_signals.db.bak-102-shm", "");
  write_file(dir / "veltrix_paper_state.json.bak-103", "");
  write_file(dir / "veltrix_paper_state.json.bak-104.journal", "");
  fs::create_symlink("nowhere", dir / "veltrix_paper_signals.db.bak-105");  // dangling counts
  write_file(dir / "veltrix_paper_signals.db.bak-1060", "");                // another second
  EXPECT_EQ(free_backup_second(dir.path(), 100), 106u);
  EXPECT_EQ(free_backup_second(dir.path(), 99), 99u);
}

}  // namespace
}  // namespace marrowind
