/*
 * Reads query results from an SQLite file as rows of text, and runs statements on it so a test can
 * set up or check a database. db_rows and db_integrity share one helper that opens its own
 * connection per call, steps through every result row and closes again; they differ only in the
 * open flags. db_exec uses a separate connection, and its failures become gtest failures instead
 * of exceptions.
 */
#include "tests/support/db_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace quorvane::testing {

namespace {

std::vector<Row> rows_of(const std::string& db_path, const std::string& sql, int open_flags) {
  sqlite3* db = nullptr;
  // When the open fails, SQLite can still return a handle that carries the error message, so the
  // message is read before closing. A null handle means the allocation itself failed.
  if (sqlite3_open_v2(db_path.c_str(), &db, open_flags, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + db_path + ": " + message);
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of sql is compiled, because the tail pointer is not requested. On
  // failure there is no statement to finalize, so only the connection is closed.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("bad query " + sql + ": " + message);
  }
  std::vector<Row> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      // A NULL column becomes the four letters NULL, so it reads the same as a stored string
      // "NULL". Numbers come back in SQLite's text form, e.g. 1 as "1".
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

}  // namespace

std::vector<Row> db_rows(const std::string& db_path, const std::string& sql) {
  return rows_of(db_path, sql, SQLITE_OPEN_READONLY);
}

void db_exec(const std::string& db_path, const std::string& sql) {
  sqlite3* handle = nullptr;
  // ASSERT_EQ returns from this void function on failure, so nothing below runs when the file
  // cannot be opened.
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases SQLite's buffer.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(handle);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

std::string db_integrity(const std::string& db_path) {
  const auto rows = rows_of(db_path, "PRAGMA integrity_check", SQLITE_OPEN_READWRITE);
  // An empty result gives the text "no answer" rather than an exception, so a caller comparing
  // with "ok" still sees a failure.
  return rows.empty() ? "no answer" : rows[0][0];
}

}  // namespace quorvane::testing
