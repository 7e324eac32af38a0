/*
 * Builds one SQL script that switches the database to WAL mode, turns automatic checkpoints off,
 * creates the table and inserts the rows. It then runs the script in a sqlite3 child process and
 * throws when the child cannot start or fails.
 */
#include "tests/support/wal_rows.h"

#include <stdexcept>

#include "engine/base/os/child_run.h"

namespace quorvane::testing {

void leave_rows_in_wal(const std::string& db_path, const std::string& table, int rows) {
  std::string sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE " + table +
                    " (id INTEGER PRIMARY KEY, note TEXT);";
  for (int i = 0; i < rows; ++i) {
    sql += "INSERT INTO " + table + " (note) VALUES ('row " + std::to_string(i) + "');";
  }
  // Closing without a checkpoint keeps the rows in the log.
  os::ChildRun run;
  // The script goes as the last argument, so sqlite3 runs it and exits. Its output is discarded
  // while its errors reach the test's stderr.
  run.argv = {"sqlite3", "-batch", "-cmd", ".dbconfig no_ckpt_on_close on", db_path, sql};
  run.in = os::ChildStream::inherit();
  run.err = os::ChildStream::inherit();
  run.out = os::ChildStream::null_device();
  const os::ChildResult result = os::run_child(run);
  if (!result.started())
    throw std::runtime_error("cannot run sqlite3 (install the sqlite3 package)");
  if (!result.succeeded()) {
    throw std::runtime_error("sqlite3 could not write the rows into " + db_path);
  }
}

}  // namespace quorvane::testing
