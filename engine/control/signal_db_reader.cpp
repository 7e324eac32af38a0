#include "engine/control/signal_db_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/text.h"
#include "engine/model/json.h"

namespace quorvane::control {

const char* const kClosedTradesQuery =
    "SELECT s.id AS id, s.market_id, s.question, s.side, s.source, s.entry_price, s.fair_price, "
    "f.opened_ts, f.closed_ts, f.close_reason, f.close_price, f.pnl, f.pnl_pct "
    "FROM fills f JOIN signals s ON s.id = f.signal_id "
    "WHERE f.closed_ts IS NOT NULL ORDER BY f.closed_ts DESC, f.id DESC LIMIT ?";

const char* const kClosedTradesCopyQuery =
    "SELECT id, market_id, question, side, source, entry_price, fair_price, opened_ts, closed_ts, "
    "close_reason, close_price, pnl, pnl_pct FROM closed_trades WHERE has_signal "
    "ORDER BY closed_ts DESC, fill_id DESC LIMIT ?";

namespace {

// About what a trade takes in the reply, its question of average length.
constexpr std::size_t kTradeTextBytes = 320;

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

  // The statement of `sql`, or null when a table it reads is not there.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      if (is_missing_table(sqlite3_errmsg(db_))) return nullptr;
      fail();
    }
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

  // The same rows as compact JSON text appended to `out`, byte for byte
  // dump_json(rows()), written as they are stepped: numbers as the dump writes
  // them, printable ASCII text copied, other text through the dump's own
  // escaping (invalid UTF-8 replaced).
  void write_rows(std::string& out) {
    nlohmann::detail::serializer<Json> escaper(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ',
        Json::error_handler_t::replace);
    // Each member's text up to its value: `{"id":`, `,"market_id":`, ...
    std::vector<std::string> keys;
    const int columns = sqlite3_column_count(statement_);
    for (int i = 0; i < columns; ++i) {
      const Json name = sqlite3_column_name(statement_, i);
      keys.push_back((i == 0 ? "{" : ",") +
                     name.dump(-1, ' ', false, Json::error_handler_t::replace) + ":");
    }
    char number[64];
    const auto append_number = [&](const char* end) {
      out.append(number, static_cast<std::size_t>(end - number));
    };
    out += '[';
    for (bool first = true;; first = false) {
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      if (!first) out += ',';
      for (int i = 0; i < columns; ++i) {
        out += keys[i];
        switch (sqlite3_column_type(statement_, i)) {
          case SQLITE_INTEGER:
            append_number(
                std::to_chars(number, number + sizeof number, sqlite3_column_int64(statement_, i))
                    .ptr);
            break;
          case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(statement_, i);
            if (std::isfinite(value)) {
              append_number(nlohmann::detail::to_chars(number, number + sizeof number, value));
            } else {
              out += "null";
            }
            break;
          }
          case SQLITE_NULL:
            out += "null";
            break;
          default: {
            const std::string_view text = column_text(i);
            if (is_plain(text)) {
              out += '"';
              out += text;
              out += '"';
            } else {
              escaper.dump(Json(text), false, false, 0);
            }
          }
        }
      }
      out += columns == 0 ? "{}" : "}";
    }
    out += ']';
  }

 private:
  // Text the dump copies unchanged: printable ASCII without quote or backslash.
  static bool is_plain(std::string_view text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
  }

  std::string_view column_text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
  }

  Json value(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_INTEGER:
        return static_cast<long long>(sqlite3_column_int64(statement_, column));
      case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, column);
      case SQLITE_NULL:
        return nullptr;
      default:
        return std::string(column_text(column));
    }
  }

  [[noreturn]] void fail() const { throw DbError(sqlite3_errmsg(db_)); }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs the first of `queries` whose tables the file has, bound by `bind`, on
// a connection of its own and hands it to `take` to step; false when the file
// or the tables are not there.
bool read_rows(const std::string& db_path, std::initializer_list<const char*> queries,
               const std::function<void(sqlite3_stmt*)>& bind,
               const std::function<void(ReadConnection&)>& take) {
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec)) return false;
  try {
    ReadConnection connection(db_path);
    for (const char* sql : queries) {
      sqlite3_stmt* statement = connection.prepare(sql);
      if (statement == nullptr) continue;
      bind(statement);
      take(connection);
      return true;
    }
    return false;
  } catch (const DbError& e) {
    if (is_missing_table(e.what())) return false;
    throw;
  }
}

// The closed-trades read: from the copy in a file the signal log has opened,
// else (a file of an engine before the copy) from the fills and signals.
bool read_closed_trade_rows(const std::string& db_path, int limit,
                            const std::function<void(ReadConnection&)>& take) {
  return read_rows(
      db_path, {kClosedTradesCopyQuery, kClosedTradesQuery},
      [&](sqlite3_stmt* statement) { sqlite3_bind_int(statement, 1, limit); }, take);
}

}  // namespace

Json read_closed_trades(const std::string& db_path, int limit) {
  Json rows = Json::array();
  read_closed_trade_rows(db_path, limit, [&](ReadConnection& read) { rows = read.rows(); });
  return rows;
}

std::string read_closed_trades_text(const std::string& db_path, int limit) {
  std::string text;
  // Room for rows of a usual size, so that the text is not copied as it grows.
  text.reserve(static_cast<std::size_t>(std::max(limit, 0)) * kTradeTextBytes);
  if (!read_closed_trade_rows(db_path, limit, [&](ReadConnection& read) { read.write_rows(text); }))
    return "[]";
  return text;
}

Json read_equity_history(const std::string& db_path, double since_ts) {
  Json rows = Json::array();
  read_rows(
      db_path, {kEquityHistory},
      [&](sqlite3_stmt* statement) { sqlite3_bind_double(statement, 1, since_ts); },
      [&](ReadConnection& read) { rows = read.rows(); });
  return rows;
}

}  // namespace quorvane::control
