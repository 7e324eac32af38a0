#include "engine/control/signal_db_reader.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/text.h"
#include "engine/model/json.h"

namespace quorvane::control {

const char* const kClosedTradesQuery =
    "SELECT s.id AS id, s.market_id, s.question, s.side, s.source, s.entry_price, s.fair_price, "
    "f.opened_ts, f.closed_ts, f.close_reason, f.close_price, f.pnl, f.pnl_pct "
    "FROM fills f JOIN signals s ON s.id = f.signal_id "
    "WHERE f.closed_ts IS NOT NULL ORDER BY f.closed_ts DESC, f.id DESC LIMIT ?";

namespace {

constexpr const char* kEquityHistory =
    "SELECT ts, balance, bank, position_cost, grand_total, open_positions, realized_pnl, wins, "
    "losses FROM equity_snapshots WHERE ts >= ? ORDER BY ts ASC";

// The read's failure, with SQLite's message.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool is_missing_table(const std::string& message) {
  return contains(to_lower(message), "no such table");
}

// A read-only connection, closed with its statement when the read ends.
class ReadConnection {
 public:
  explicit ReadConnection(const std::string& path) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError(message);
    }
    sqlite3_busy_timeout(db_, kSignalDbBusyTimeoutMs);
  }
  ~ReadConnection() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;

  sqlite3_stmt* prepare(const char* sql) {
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) fail();
    return statement_;
  }

  // Every row as an object keyed by the column names (distinct in both
  // reads), in column order. The names are read once; each row's members
  // are appended in place.
  Json rows() {
    std::vector<std::string> names;
    const int columns = sqlite3_column_count(statement_);
    for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(statement_, i));
    Json out = Json::array();
    auto& list = out.get_ref<Json::array_t&>();
    while (true) {
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_DONE) return out;
      if (rc != SQLITE_ROW) fail();
      Json row = Json::object();
      auto& members = row.get_ref<Json::object_t&>();
      members.reserve(names.size());
      for (int i = 0; i < columns; ++i) members.emplace_back(names[i], value(i));
      list.push_back(std::move(row));
    }
  }

 private:
  Json value(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_INTEGER:
        return static_cast<long long>(sqlite3_column_int64(statement_, column));
      case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, column);
      case SQLITE_NULL:
        return nullptr;
      default: {
        const auto* text = sqlite3_column_text(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
      }
    }
  }

  [[noreturn]] void fail() const { throw DbError(sqlite3_errmsg(db_)); }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs one read; a missing file or table is no rows.
Json read_rows(const std::string& db_path, const char* sql,
               const std::function<void(sqlite3_stmt*)>& bind) {
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec)) return Json::array();
  try {
    ReadConnection connection(db_path);
    sqlite3_stmt* statement = connection.prepare(sql);
    bind(statement);
    return connection.rows();
  } catch (const DbError& e) {
    if (is_missing_table(e.what())) return Json::array();
    throw;
  }
}

}  // namespace

Json read_closed_trades(const std::string& db_path, int limit) {
  return read_rows(db_path, kClosedTradesQuery,
                   [&](sqlite3_stmt* statement) { sqlite3_bind_int(statement, 1, limit); });
}

Json read_equity_history(const std::string& db_path, double since_ts) {
  return read_rows(db_path, kEquityHistory,
                   [&](sqlite3_stmt* statement) { sqlite3_bind_double(statement, 1, since_ts); });
}

}  // namespace quorvane::control
