// Holds the write lock of an SQLite database from outside the engine, the way
// another program (a database browser in the middle of an edit) would: every
// write of the engine then fails at once with "database is locked".
#pragma once

#include <string>

struct sqlite3;

namespace quorvane::testing {

class DbWriteLock {
 public:
  // Takes the lock (BEGIN IMMEDIATE); throws std::runtime_error when it cannot.
  explicit DbWriteLock(const std::string& db_path);
  ~DbWriteLock();  // releases it
  DbWriteLock(const DbWriteLock&) = delete;
  DbWriteLock& operator=(const DbWriteLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quorvane::testing
