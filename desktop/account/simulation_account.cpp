/*
 * Finds a free backup second and renames the simulation account's files to backup names for that
 * second, using lstat to test names and std::rename to move them. The base names come from
 * engine_files for simulation mode, so they follow the engine's own names. Callers take a second
 * from free_backup_second and pass it to archive_simulation_account, so no rename replaces an
 * existing backup.
 */
#include "desktop/account/simulation_account.h"

#include <sys/stat.h>

#include <cstdio>

#include "desktop/account/engine_mode.h"
#include "desktop/base/file_text.h"

namespace marrowind {
namespace {

constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm"};
// The engine's booking journal is its state file's name followed by this.
constexpr const char* kJournalSuffix = ".journal";

const char* database_name() { return engine_files(EngineMode::kSimulation).database; }
const char* state_name() { return engine_files(EngineMode::kSimulation).state_file; }

// The name itself is there (a symbolic link counts, whatever it points to).
bool name_exists(const std::filesystem::path& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::uint64_t free_backup_second(const std::filesystem::path& data_dir, std::uint64_t from) {
  // A second is taken when any one of the five backup names exists: if only the journal's backup
  // for second 100 is there, 100 is skipped and 101 is tried.
  const auto taken = [&](std::uint64_t second) {
    const std::string database = backup_name(database_name(), second);
    if (name_exists(data_dir / database)) return true;
    for (const char* suffix : kCompanionSuffixes) {
      if (name_exists(data_dir / (database + suffix))) return true;
    }
    const std::string state = backup_name(state_name(), second);
    return name_exists(data_dir / state) || name_exists(data_dir / (state + kJournalSuffix));
  };
  std::uint64_t second = from;
  while (taken(second)) ++second;
  return second;
}

void archive_simulation_account(const std::filesystem::path& data_dir, std::uint64_t second) {
  const std::string database = database_name();
  const std::string database_backup = backup_name(database, second);
  const bool database_there = name_exists(data_dir / database);
  // The companions move only when the database itself moved or was absent, so a WAL is never
  // separated from a database that stayed in place.
  if (!database_there || rename_file(data_dir / database, data_dir / database_backup)) {
    for (const char* suffix : kCompanionSuffixes) {
      const auto companion = data_dir / (database + suffix);
      if (name_exists(companion)) rename_file(companion, data_dir / (database_backup + suffix));
    }
  }

  const std::string state = state_name();
  const std::string state_backup = backup_name(state, second);
  const std::string journal = state + kJournalSuffix;
  if (name_exists(data_dir / state)) rename_file(data_dir / state, data_dir / state_backup);
  if (name_exists(data_dir / journal)) {
    rename_file(data_dir / journal, data_dir / (state_backup + kJournalSuffix));
  }
  // This runs after the renames, so it deletes only a state file or journal whose rename failed.
  for (const std::string& name : {state, journal}) {
    if (name_exists(data_dir / name)) remove_file_quietly(data_dir / name);
  }
}

}  // namespace marrowind
