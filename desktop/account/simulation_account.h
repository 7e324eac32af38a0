// The simulation's paper account on this computer: its signal database (with
// SQLite's "-wal" and "-shm" companions) and its state file (with the engine's
// booking journal beside it, "{state file}.journal"), and how a reset archives
// them under backup names ("{name}.bak-{unix seconds}") in the data directory,
// so the old account stays readable and the engine starts afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/account/account_files.h"  // backup_name

namespace marrowind {

// The first second from `from` on at which no backup name of this reset
// exists yet (the database's, its companions', the state file's and its
// journal's), so a second reset within one second keeps the first one's
// archive.
std::uint64_t free_backup_second(const std::filesystem::path& data_dir, std::uint64_t from);

// Renames the database and the state file to their backup names for
// `second`. The database's "-wal" and "-shm" go with it, to the backup name
// plus "-wal" and "-shm": the WAL of an engine that did not close the
// database holds committed rows. A database whose rename fails keeps its
// companions. The state file's journal goes to the state file's backup name
// plus ".journal", so the archived pair reads as the engine would read it.
// A state file or journal that is still there afterwards is deleted, so the
// engine starts with an empty ledger (a journal left behind would book its
// trades into the new account). Failures are otherwise ignored. The caller
// makes sure no engine has these files open.
void archive_simulation_account(const std::filesystem::path& data_dir, std::uint64_t second);

}  // namespace marrowind
