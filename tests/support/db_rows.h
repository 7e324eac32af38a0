// Reads rows of an SQLite database as text, for checking what the engine wrote, and runs
// statements on it, for files shaped as a test needs.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

using Row = std::vector<std::string>;  // NULL reads as "NULL"

// Runs `sql` on a read-only connection; throws std::runtime_error on failure.
std::vector<Row> db_rows(const std::string& db_path, const std::string& sql);

// Runs `sql` (any number of statements) on a connection that may write; a failure fails the
// test with SQLite's message and the statements.
void db_exec(const std::string& db_path, const std::string& sql);

// PRAGMA integrity_check's first answer ("ok" when the file is sound), read as the next writer
// reads the file after a crash: on a connection that may write, so a hot journal is rolled back
// and a write-ahead log recovered first (a read-only one refuses such a file). Throws
// std::runtime_error when the file can't be opened or checked.
std::string db_integrity(const std::string& db_path);

}  // namespace quorvane::testing
