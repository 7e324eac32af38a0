/*
 * Keeps signals, their fills, equity snapshots and a closed_trades table derived from them in one
 * SQLite file, and appends closed trades to a CSV file in the same folder. The constructor opens
 * the file in WAL mode, creates or brings up the schema in one transaction, and prepares the
 * statements once. Each public write takes mutex_, checks that the file is open and calls
 * begin_write, which starts a transaction only while a Batch is active. It then runs a cached
 * statement through Statement. Whenever a write changes closed_trades, the logger takes a new
 * stamp from a process-wide counter once its transaction ends, committed or rolled back.
 */
#include "engine/files/signal_logger.h"

#include <sqlite3.h>

#include <stdexcept>

#include "engine/base/clock.h"
#include "engine/base/log.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// Every logger's closed-trades stamps come from this one counter.
std::atomic<std::uint64_t> next_closed_trades_stamp{0};
// fetch_add returns the old value, so the first stamp is 1 and each call gets a different stamp,
// across all loggers in the process.
std::uint64_t new_closed_trades_stamp() { return next_closed_trades_stamp.fetch_add(1) + 1; }

// ix_fills_closed_trades holds every fills column the closed-trades read
// returns, in its order (the close time, then the fill's id): the read of a
// file without closed_trades (control/signal_db_reader) walks its newest
// entries and looks up the signals by their id, never a fills row. It also
// finds a signal's open fills (closed_ts IS NULL) for a close. It replaces
// ix_fills_closed_ts, the close time alone, which files of the engine before it
// have: an older file gets it when it is opened (once; later opens find it),
// and an older engine opening a newer file only adds its own index back.
//
// closed_trades is what the closed-trades read walks instead: each closed fill
// with its signal's columns, stored in the read's order, so that the newest
// trades lie together on a few pages (the join reads a page of the signals
// table for each). The triggers keep it the join of the two tables through
// every writer of the file, an older engine's too; has_signal is 0 while the
// fill's signal is not there (the join leaves that fill out), and
// ix_closed_trades_signal finds a signal's trades when the signal is written,
// changed or removed. A file without it (an older engine's) gets it filled from
// its fills when it is opened; an older engine reads a newer file through the
// join, as before.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS signals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts_utc REAL NOT NULL,
  market_id TEXT NOT NULL,
  question TEXT NOT NULL,
  side TEXT NOT NULL,
  source TEXT NOT NULL,
  confidence TEXT NOT NULL,
  entry_price REAL NOT NULL,
  fair_price REAL NOT NULL,
  edge REAL NOT NULL,
  raw_edge REAL NOT NULL,
  score REAL NOT NULL,
  kelly_fraction REAL NOT NULL,
  rationale TEXT,
  entered INTEGER NOT NULL DEFAULT 0,
  entered_size REAL DEFAULT 0,
  dry_run INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS fills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  signal_id INTEGER REFERENCES signals(id),
  opened_ts REAL NOT NULL,
  closed_ts REAL,
  close_reason TEXT,
  close_price REAL,
  pnl REAL,
  pnl_pct REAL
);
CREATE INDEX IF NOT EXISTS ix_signals_market ON signals(market_id);
CREATE INDEX IF NOT EXISTS ix_signals_ts ON signals(ts_utc);
CREATE TABLE IF NOT EXISTS equity_snapshots (
  ts REAL PRIMARY KEY,
  balance REAL NOT NULL,
  bank REAL NOT NULL,
  position_cost REAL NOT NULL,
  grand_total REAL NOT NULL,
  open_positions INTEGER NOT NULL,
  realized_pnl REAL NOT NULL,
  wins INTEGER NOT NULL,
  losses INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_equity_ts ON equity_snapshots(ts);
CREATE INDEX IF NOT EXISTS ix_fills_closed_trades
  ON fills(closed_ts, id, signal_id, opened_ts, close_reason, close_price, pnl, pnl_pct);
DROP INDEX IF EXISTS ix_fills_closed_ts;
CREATE TABLE IF NOT EXISTS closed_trades (
  closed_ts REAL,
  fill_id INTEGER,
  id INTEGER,
  market_id TEXT,
  question TEXT,
  side TEXT,
  source TEXT,
  entry_price REAL,
  fair_price REAL,
  opened_ts REAL,
  close_reason TEXT,
  close_price REAL,
  pnl REAL,
  pnl_pct REAL,
  has_signal INTEGER,
  PRIMARY KEY (closed_ts, fill_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS ix_closed_trades_signal ON closed_trades(id);
CREATE TRIGGER IF NOT EXISTS tr_closed_trades_fill_insert AFTER INSERT ON fills
WHEN NEW.closed_ts IS NOT NULL BEGIN
  INSERT INTO closed_trades
  SELECT NEW.closed_ts, NEW.id, COALESCE(s.id, f.signal_id), s.market_id, s.question, s.side,
         s.source, s.entry_price, s.fair_price, NEW.opened_ts, NEW.close_reason,
         NEW.close_price, NEW.pnl, NEW.pnl_pct, s.id IS NOT NULL
  FROM (SELECT NEW.signal_id AS signal_id) f LEFT JOIN signals s ON s.id = f.signal_id;
END;
CREATE TRIGGER IF NOT EXISTS tr_closed_trades_fill_update AFTER UPDATE ON fills BEGIN
  DELETE FROM closed_trades WHERE closed_ts = OLD.closed_ts AND fill_id = OLD.id;
  INSERT INTO closed_trades
  SELECT NEW.closed_ts, NEW.id, COALESCE(s.id, f.signal_id), s.market_id, s.question, s.side,
         s.source, s.entry_price, s.fair_price, NEW.opened_ts, NEW.close_reason,
         NEW.close_price, NEW.pnl, NEW.pnl_pct, s.id IS NOT NULL
  FROM (SELECT NEW.signal_id AS signal_id) f LEFT JOIN signals s ON s.id = f.signal_id
  WHERE NEW.closed_ts IS NOT NULL;
END;
CREATE TRIGGER IF NOT EXISTS tr_closed_trades_fill_delete AFTER DELETE ON fills
WHEN OLD.closed_ts IS NOT NULL BEGIN
  DELETE FROM closed_trades WHERE closed_ts = OLD.closed_ts AND fill_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS tr_closed_trades_signal_insert AFTER INSERT ON signals BEGIN
  UPDATE closed_trades
  SET id = NEW.id, market_id = NEW.market_id, question = NEW.question, side = NEW.side,
      source = NEW.source, entry_price = NEW.entry_price, fair_price = NEW.fair_price,
      has_signal = 1
  WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS tr_closed_trades_signal_update
AFTER UPDATE OF id, market_id, question, side, source, entry_price, fair_price ON signals BEGIN
  UPDATE closed_trades SET has_signal = 0 WHERE id = OLD.id;
  UPDATE closed_trades
  SET id = NEW.id, market_id = NEW.market_id, question = NEW.question, side = NEW.side,
      source = NEW.source, entry_price = NEW.entry_price, fair_price = NEW.fair_price,
      has_signal = 1
  WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS tr_closed_trades_signal_delete AFTER DELETE ON signals BEGIN
  UPDATE closed_trades SET has_signal = 0 WHERE id = OLD.id;
END;
)sql";

// Fills closed_trades from the fills and signals of a file that did not have it
// (one of an engine before it), in the copy's order, in the transaction that
// creates it.
constexpr const char* kCopyClosedTrades = R"sql(
INSERT INTO closed_trades
SELECT f.closed_ts, f.id, COALESCE(s.id, f.signal_id), s.market_id, s.question, s.side, s.source,
       s.entry_price, s.fair_price, f.opened_ts, f.close_reason, f.close_price, f.pnl, f.pnl_pct,
       s.id IS NOT NULL
FROM fills f LEFT JOIN signals s ON s.id = f.signal_id
WHERE f.closed_ts IS NOT NULL ORDER BY f.closed_ts, f.id;
)sql";
// This is checked before kSchema runs, because kSchema creates the table and would make every file
// look as if it already had it.
constexpr const char* kHasClosedTrades =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'closed_trades'";

// Sixteen placeholders, which bind_signal_fields binds in table order.
constexpr const char* kInsertSignal =
    "INSERT INTO signals (ts_utc, market_id, question, side, source, confidence, entry_price, "
    "fair_price, edge, raw_edge, score, kelly_fraction, rationale, entered, entered_size, dry_run) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A new fill is open: closed_ts stays NULL, so the insert trigger adds nothing to closed_trades
// yet.
constexpr const char* kInsertFill = "INSERT INTO fills (signal_id, opened_ts) VALUES (?, ?)";
// Closes every open fill of the signal with the same values, while fills already closed keep their
// first close. The update trigger moves each changed fill into closed_trades.
constexpr const char* kCloseFills =
    "UPDATE fills SET closed_ts = ?, close_reason = ?, close_price = ?, pnl = ?, pnl_pct = ? "
    "WHERE signal_id = ? AND closed_ts IS NULL";
// ts is the primary key, so a second snapshot with the same timestamp is dropped without an error.
constexpr const char* kInsertSnapshot =
    "INSERT OR IGNORE INTO equity_snapshots (ts, balance, bank, position_cost, grand_total, "
    "open_positions, realized_pnl, wins, losses) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The fourth placeholder is live_only: 0 matches every row, and 1 keeps only rows with dry_run =
// 0. id DESC breaks ties between signals with the same ts_utc in favour of the later insert.
constexpr const char* kNewestEntered =
    "SELECT id, entry_price, fair_price, source, question, ts_utc FROM signals "
    "WHERE market_id = ? AND side = ? AND entered = 1 AND ts_utc > ? AND (? = 0 OR dry_run = 0) "
    "ORDER BY ts_utc DESC, id DESC LIMIT 1";
// Writes a signal under a given id. OR IGNORE leaves an existing row with that id untouched, and
// sqlite3_changes then reports 0.
constexpr const char* kInsertSignalWithId =
    "INSERT OR IGNORE INTO signals (id, ts_utc, market_id, question, side, source, confidence, "
    "entry_price, fair_price, edge, raw_edge, score, kelly_fraction, rationale, entered, "
    "entered_size, dry_run) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// ?1 appears twice, so the signal id is bound only once. A signal with any fill, open or closed,
// gets no new fill.
constexpr const char* kOpenFillIfNone =
    "INSERT INTO fills (signal_id, opened_ts) SELECT ?1, ?2 "
    "WHERE NOT EXISTS (SELECT 1 FROM fills WHERE signal_id = ?1)";
// Yields one row of two 0/1 flags: whether the signal has a closed fill, and whether it has an
// open one.
constexpr const char* kFillState =
    "SELECT EXISTS (SELECT 1 FROM fills WHERE signal_id = ?1 AND closed_ts IS NOT NULL), "
    "EXISTS (SELECT 1 FROM fills WHERE signal_id = ?1 AND closed_ts IS NULL)";

// A NULL column gives a null pointer and reads as an empty string. Text is fetched before bytes,
// the order SQLite documents for a correct length. Passing the length keeps text with embedded
// zero bytes whole.
std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

}  // namespace

// One use of a cached statement: binds by position, steps, and resets the
// statement and its bindings when it goes out of scope.
class SignalLogger::Statement {
 public:
  // The owner is kept only so that errors go through fail, which reads the owner's connection
  // message.
  Statement(const SignalLogger& owner, sqlite3_stmt* stmt) : owner_(owner), stmt_(stmt) {}
  // The statements are cached and shared across calls. Resetting readies the statement for its
  // next use, and clearing the bindings keeps this use's values out of the next one.
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Each bind takes the next position, so binds must follow the placeholder order.
  Statement& bind(double value) { return check(sqlite3_bind_double(stmt_, ++index_, value)); }
  Statement& bind(long long value) { return check(sqlite3_bind_int64(stmt_, ++index_, value)); }
  Statement& bind(int value) { return check(sqlite3_bind_int(stmt_, ++index_, value)); }
  Statement& bind(const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the bind.
    return check(sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()),
                                   SQLITE_TRANSIENT));
  }

  // True while a row is available; false when done. Throws on error.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail always throws, so control never reaches the end of this function.
    owner_.fail();
  }

  // Steps until SQLITE_DONE, discarding any rows; the writes use this.
  void run() {
    while (step()) {
    }
  }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Statement& check(int rc) {
    if (rc != SQLITE_OK) owner_.fail();
    return *this;
  }

  const SignalLogger& owner_;
  sqlite3_stmt* stmt_;
  // Last position bound. SQLite positions start at 1, so the first pre-incremented bind uses 1.
  int index_ = 0;
};

// A signal row's columns after its id, in the order of the signals table.
void SignalLogger::bind_signal_fields(Statement& insert, const SignalRow& row) {
  // Both signal inserts use this. After the with-id insert binds the id, these take positions 2 to
  // 17; in the plain insert they take 1 to 16. Booleans are stored as 0 or 1.
  insert.bind(row.ts_utc)
      .bind(row.market_id)
      .bind(row.question)
      .bind(row.side)
      .bind(row.source)
      .bind(row.confidence)
      .bind(row.entry_price)
      .bind(row.fair_price)
      .bind(row.edge)
      .bind(row.raw_edge)
      .bind(row.score)
      .bind(row.kelly_fraction)
      .bind(row.rationale)
      .bind(row.entered ? 1 : 0)
      .bind(row.entered_size)
      .bind(row.dry_run ? 1 : 0);
}

// The CSV path is built from the absolute database path, so a bare file name still has a parent
// folder to put the CSV in.
SignalLogger::SignalLogger(const std::string& db_path, bool dry_run)
    : db_path_(db_path),
      csv_(fs::absolute(fs::path(db_path)).parent_path() / kTradeCsvName),
      dry_run_(dry_run),
      closed_trades_stamp_(new_closed_trades_stamp()) {
  // NOMUTEX drops SQLite's own lock on the connection, and the public methods serialize their use
  // of it through mutex_ instead.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(db_path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still return a handle that holds the message; only a null handle means
    // memory ran out. The handle is closed either way.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("could not open the signal database " + db_path + ": " + why +
                             " (check that its folder exists and is writable)");
  }
  try {
    char* error = nullptr;
    // The lambdas below call this. It rolls back the open BEGIN before throwing, so no half-built
    // schema is committed.
    auto setup_failed = [&](std::string why) {
      // Nothing of a set-up that failed half-way is kept.
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw std::runtime_error("could not set up the signal database " + db_path + ": " + why);
    };
    auto exec = [&](const char* sql) {
      if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        setup_failed(why);
      }
    };
    // Returns whether the query yields a row. An error from prepare or step throws, while no row
    // is an ordinary false.
    auto has_row = [&](const char* sql) {
      sqlite3_stmt* query = nullptr;
      int rc = sqlite3_prepare_v2(db_, sql, -1, &query, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(query);
      const std::string why = sqlite3_errmsg(db_);
      sqlite3_finalize(query);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) setup_failed(why);
      return rc == SQLITE_ROW;
    };
    // The journal mode is set before BEGIN, because SQLite cannot switch into WAL inside a
    // transaction.
    exec("PRAGMA journal_mode=WAL;");
    // The table check, the schema and the copy share one transaction, so an older file either ends
    // up with closed_trades filled or is left as it was.
    exec("BEGIN");
    const bool had_closed_trades = has_row(kHasClosedTrades);
    exec(kSchema);
    // Only a file that lacked the table is filled. On later opens the triggers have kept it
    // current, and copying again would collide with its primary key.
    if (!had_closed_trades) exec(kCopyClosedTrades);
    exec("COMMIT");
    // Each statement is prepared once and reused through Statement. SQLITE_PREPARE_PERSISTENT
    // tells SQLite they are long-lived.
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&insert_signal_, kInsertSignal},
        {&insert_fill_, kInsertFill},
        {&close_fills_, kCloseFills},
        {&insert_snapshot_, kInsertSnapshot},
        {&newest_entered_, kNewestEntered},
        {&fill_state_, kFillState},
        {&insert_signal_with_id_, kInsertSignalWithId},
        {&open_fill_if_none_, kOpenFillIfNone}};
    for (const auto& [slot, sql] : statements) {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK) {
        throw std::runtime_error("could not prepare the signal database " + db_path + ": " +
                                 sqlite3_errmsg(db_));
      }
    }
    // If anything in here throws, the catch closes what was prepared and the file, because the
    // destructor does not run for a constructor that throws.
    csv_.ensure_header();
  } catch (...) {
    close();
    throw;
  }
}

SignalLogger::~SignalLogger() { close(); }

void SignalLogger::require_open() const {
  if (db_ == nullptr) throw std::runtime_error("the signal log is closed");
}

// Callers use this right after a failed SQLite call, so the message read is that call's.
void SignalLogger::fail() const { throw std::runtime_error(sqlite3_errmsg(db_)); }

// Expects the caller to hold mutex_.
void SignalLogger::exec_locked(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw std::runtime_error(why);
  }
}

// in_transaction_ records that this logger issued BEGIN. If autocommit is back on, SQLite ended
// that transaction itself, so its writes are gone; this is counted as a rollback.
void SignalLogger::note_lost_transaction() {
  // SQLite rolls a transaction back by itself after some errors (a full disk).
  if (in_transaction_ && sqlite3_get_autocommit(db_)) {
    in_transaction_ = false;
    rollbacks_.fetch_add(1);
    transaction_ended();
  }
}

// Called whenever a transaction ends, committed or rolled back. A new stamp is issued only if
// closed_trades was written meanwhile.
void SignalLogger::transaction_ended() {
  if (!closed_trades_pending_) return;
  closed_trades_pending_ = false;
  closed_trades_stamp_.store(new_closed_trades_stamp());
}

// Outside a batch each statement commits on its own, so the stamp changes at once. Inside a batch
// it waits for commit_locked or a rollback.
void SignalLogger::closed_trades_written() {
  closed_trades_pending_ = true;
  if (sqlite3_get_autocommit(db_)) transaction_ended();  // the write committed at once
}

// Runs before every write. Outside a Batch no BEGIN is issued. Inside one, the first write opens
// the transaction, and later writes find autocommit off and join it.
void SignalLogger::begin_write() {
  note_lost_transaction();
  if (batching_ && sqlite3_get_autocommit(db_)) {
    exec_locked("BEGIN");
    in_transaction_ = true;
  }
}

// Does nothing on a closed logger or when no transaction is open.
void SignalLogger::commit_locked() {
  if (db_ == nullptr) return;
  note_lost_transaction();
  if (sqlite3_get_autocommit(db_)) return;
  try {
    exec_locked("COMMIT");
    in_transaction_ = false;
    transaction_ended();
  } catch (...) {
    // A transaction that could not commit must not swallow later writes.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
    // A failed commit is counted as a rollback, and the stamp is renewed if closed_trades was
    // touched, since those writes did not land.
    rollbacks_.fetch_add(1);
    transaction_ended();
    throw;
  }
}

void SignalLogger::commit() {
  std::lock_guard guard(mutex_);
  commit_locked();
}

// Only a flag is set here. BEGIN waits for the first write, so a batch without writes never opens
// a transaction.
SignalLogger::Batch::Batch(SignalLogger& logger) : logger_(logger) {
  std::lock_guard guard(logger_.mutex_);
  logger_.batching_ = true;
}

// Errors are logged instead of thrown, because this is a destructor. On a failed commit,
// commit_locked has already rolled back.
SignalLogger::Batch::~Batch() {
  std::lock_guard guard(logger_.mutex_);
  // Cleared first, so writes after the batch go back to committing one by one.
  logger_.batching_ = false;
  try {
    logger_.commit_locked();
  } catch (const std::exception& e) {
    log_main().warn("[signal] the tick's rows could not be committed: {}", e.what());
  }
}

long long SignalLogger::log_signal(const Signal& signal, bool entered, double entered_size) {
  return log_signal_row(signal, entered, entered_size).id;
}

// The row is filled before the lock is taken, so only the database work is serialized. For a
// signal not entered, entered_size is stored as 0: entered false with size 25 stores 0.
SignalRow SignalLogger::log_signal_row(const Signal& signal, bool entered, double entered_size) {
  SignalRow row;
  row.ts_utc = now_seconds();
  row.market_id = signal.market.condition_id;
  row.question = signal.market.question;
  row.side = signal.side;
  row.source = signal.source;
  row.confidence = signal.confidence;
  row.entry_price = signal.entry_price;
  row.fair_price = signal.fair_price;
  row.edge = signal.edge;
  row.raw_edge = signal.raw_edge;
  row.score = signal.score;
  row.kelly_fraction = signal.kelly_fraction;
  row.rationale = signal.rationale;
  row.entered = entered;
  row.entered_size = entered ? entered_size : 0.0;
  row.dry_run = dry_run_.load();
  std::lock_guard guard(mutex_);
  require_open();
  begin_write();
  Statement insert(*this, insert_signal_);
  bind_signal_fields(insert, row);
  insert.run();
  // This is read under the same lock as the insert, so an insert from another thread cannot change
  // the last rowid in between.
  row.id = sqlite3_last_insert_rowid(db_);
  return row;
}

// Returns true only when a row was added. An id already present leaves that row as it is and
// returns false.
bool SignalLogger::ensure_signal_row(const SignalRow& row) {
  std::lock_guard guard(mutex_);
  require_open();
  begin_write();
  Statement insert(*this, insert_signal_with_id_);
  insert.bind(row.id);
  bind_signal_fields(insert, row);
  insert.run();
  // sqlite3_changes counts only this statement's own rows, not the closed_trades rows its trigger
  // changed.
  const bool written = sqlite3_changes(db_) > 0;
  if (written) closed_trades_written();  // a closed fill may have waited for its signal
  return written;
}

// Adds an open fill only when the signal has no fill at all, and returns true when it added one.
bool SignalLogger::ensure_fill_opened(long long signal_id, double opened_ts) {
  std::lock_guard guard(mutex_);
  require_open();
  begin_write();
  Statement insert(*this, open_fill_if_none_);
  insert.bind(signal_id).bind(opened_ts);
  insert.run();
  return sqlite3_changes(db_) > 0;
}

// Adds a fill even when the signal already has one, and returns the new fill's id.
long long SignalLogger::log_open(long long signal_id, double opened_ts) {
  std::lock_guard guard(mutex_);
  require_open();
  begin_write();
  Statement insert(*this, insert_fill_);
  insert.bind(signal_id).bind(opened_ts);
  insert.run();
  return sqlite3_last_insert_rowid(db_);
}

// With no open fill for the signal, nothing changes and the closed_trades stamp stays as it is.
void SignalLogger::log_close(long long signal_id, double closed_ts, const std::string& reason,
                             double close_price, double pnl, double pnl_pct) {
  std::lock_guard guard(mutex_);
  require_open();
  begin_write();
  Statement update(*this, close_fills_);
  update.bind(closed_ts).bind(reason).bind(close_price).bind(pnl).bind(pnl_pct).bind(signal_id);
  update.run();
  if (sqlite3_changes(db_) > 0) closed_trades_written();
}

void SignalLogger::log_close_csv(const Position& position, const std::string& platform,
                                 const std::string& reason, double close_price, double pnl,
                                 double pnl_pct, double closed_ts) noexcept {
  // paper is the logger's mode at the time of the close, not the position's.
  log_close_csv({.position = position,
                 .paper = dry_run_.load(),
                 .platform = platform,
                 .reason = reason,
                 .close_price = close_price,
                 .pnl = pnl,
                 .pnl_pct = pnl_pct,
                 .closed_ts = closed_ts});
}

// CSV errors are logged and reported as false, never thrown.
bool SignalLogger::log_close_csv(const ClosedTradeRow& row) noexcept {
  try {
    csv_.append(trade_csv_line(row));
    return true;
  } catch (const std::exception& e) {
    log_main().warn("[csv] failed to append trade row: {}", e.what());
    return false;
  }
}

// The lock and the open check sit inside the try, so a closed logger is logged as a warning too. A
// repeated ts is dropped by OR IGNORE, not treated as an error.
void SignalLogger::log_equity_snapshot(const EquitySnapshot& s) noexcept {
  try {
    std::lock_guard guard(mutex_);
    require_open();
    begin_write();
    Statement insert(*this, insert_snapshot_);
    insert.bind(s.ts)
        .bind(s.balance)
        .bind(s.bank)
        .bind(s.position_cost)
        .bind(s.grand_total)
        .bind(s.open_positions)
        .bind(s.realized_pnl)
        .bind(s.wins)
        .bind(s.losses);
    insert.run();
  } catch (const std::exception& e) {
    log_main().warn("[snapshot] write failed: {}", e.what());
  }
}

// No begin_write is needed for a read. On this connection it also sees rows the current batch has
// written but not yet committed.
std::optional<EnteredSignal> SignalLogger::newest_entered_signal(const std::string& market_id,
                                                                 const std::string& side,
                                                                 double after_ts, bool live_only) {
  std::lock_guard guard(mutex_);
  require_open();
  Statement query(*this, newest_entered_);
  query.bind(market_id).bind(side).bind(after_ts).bind(live_only ? 1 : 0);
  // No match returns empty. LIMIT 1 means at most the newest row is read.
  if (!query.step()) return std::nullopt;
  sqlite3_stmt* row = query.raw();
  EnteredSignal found;
  found.id = sqlite3_column_int64(row, 0);
  found.entry_price = sqlite3_column_double(row, 1);
  found.fair_price = sqlite3_column_double(row, 2);
  found.source = column_text(row, 3);
  found.question = column_text(row, 4);
  found.ts_utc = sqlite3_column_double(row, 5);
  return found;
}

FillState SignalLogger::fill_state(long long signal_id) {
  std::lock_guard guard(mutex_);
  require_open();
  Statement query(*this, fill_state_);
  query.bind(signal_id);
  FillState state;
  // The EXISTS query yields one row, and both flags come from it.
  if (query.step()) {
    state.has_closed = sqlite3_column_int(query.raw(), 0) != 0;
    state.has_open = sqlite3_column_int(query.raw(), 1) != 0;
  }
  return state;
}

// Commits a pending batch, ignoring failure since close is noexcept. It then finalizes the
// statements and nulls their slots, so a second close, or the destructor after close, finds db_
// null and returns.
void SignalLogger::close() noexcept {
  std::lock_guard guard(mutex_);
  if (db_ == nullptr) return;
  try {
    commit_locked();
  } catch (...) {
  }
  for (sqlite3_stmt** stmt :
       {&insert_signal_, &insert_fill_, &close_fills_, &insert_snapshot_, &newest_entered_,
        &fill_state_, &insert_signal_with_id_, &open_fill_if_none_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  // close_v2 defers the close while any statement is still unfinalized, rather than failing with
  // SQLITE_BUSY.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace quorvane
