// Leaves committed rows in an SQLite database's write-ahead log only, as an
// engine killed mid-run does: the main file holds none of them.
#pragma once

#include <string>

namespace quorvane::testing {

// Creates `table` (id, note) in `db_path` in WAL mode and commits `rows` rows
// that stay in the -wal file. The writer is the sqlite3 program, never a fork
// of the (threaded) test process. Throws std::runtime_error on failure.
void leave_rows_in_wal(const std::string& db_path, const std::string& table, int rows);

}  // namespace quorvane::testing
