// Reads rows of an SQLite database as text, for checking what the engine wrote.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

using Row = std::vector<std::string>;  // NULL reads as "NULL"

// Runs `sql` on a read-only connection; throws std::runtime_error on failure.
std::vector<Row> db_rows(const std::string& db_path, const std::string& sql);

}  // namespace quorvane::testing
