/*
 * Takes and holds SQLite's write lock from a second connection. The constructor opens the file
 * read-write and begins an IMMEDIATE transaction; the destructor rolls it back and closes. The
 * lock lasts exactly as long as the object.
 */
#include "tests/support/db_write_lock.h"

#include <sqlite3.h>

#include <stdexcept>

namespace quorvane::testing {

DbWriteLock::DbWriteLock(const std::string& db_path) {
  if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + db_path + ": " + why);
  }
  // The lock waits up to 5 s for a writer already in the file, instead of failing at the first
  // contention.
  sqlite3_busy_timeout(db_, 5000);
  char* error = nullptr;
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    sqlite3_close(db_);
    throw std::runtime_error("cannot lock " + db_path + ": " + why);
  }
}

DbWriteLock::~DbWriteLock() {
  // Nothing was written, so the rollback only drops the lock; its result is ignored.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

}  // namespace quorvane::testing
