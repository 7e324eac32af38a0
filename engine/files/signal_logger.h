// SignalLogger: the engine's permanent record in SQLite (candidate signals,
// opened and closed fills, once-a-minute equity snapshots) plus the
// closed-trade CSV beside the database.
//
// One connection per logger, in WAL mode, shared by the loop and the control
// service's request threads: one mutex covers each statement from its binding
// through its commit and, for inserts, the reading of the new row id. Every
// statement is prepared once and takes its values as bound parameters.
// Readers on other connections need no lock (WAL).
//
// Each write commits at once, except inside a batch (Batch, the tick's): its
// rows go in one transaction, committed when the batch ends or when commit()
// is asked for (before a state write names them, before a live order). Writes
// of other threads meanwhile join the open transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "engine/files/trade_csv.h"
#include "engine/model/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane {

// One row of equity_snapshots: the ledger's totals at `ts`.
struct EquitySnapshot {
  double ts = 0.0;
  double balance = 0.0;
  double bank = 0.0;
  double position_cost = 0.0;
  double grand_total = 0.0;  // bank + balance + position cost
  int open_positions = 0;
  double realized_pnl = 0.0;
  int wins = 0;
  int losses = 0;
};

// The newest entered signal of a market and side (reconciliation's adoption).
struct EnteredSignal {
  long long id = 0;
  double entry_price = 0.0;
  double fair_price = 0.0;
  std::string source;
  std::string question;
  double ts_utc = 0.0;
};

// One row of `signals` as it was written (the journal keeps a buy's, so that a
// restart can write it again when the transaction that held it was lost).
struct SignalRow {
  long long id = 0;
  double ts_utc = 0.0;
  std::string market_id;
  std::string question;
  std::string side;
  std::string source;
  std::string confidence;
  double entry_price = 0.0;
  double fair_price = 0.0;
  double edge = 0.0;
  double raw_edge = 0.0;
  double score = 0.0;
  double kelly_fraction = 0.0;
  std::string rationale;
  bool entered = false;
  double entered_size = 0.0;
  bool dry_run = true;
};

// Which fill rows a signal has.
struct FillState {
  bool has_closed = false;
  bool has_open = false;
};

class SignalLogger {
 public:
  // Opens or creates the database, sets WAL mode, creates the schema, and
  // creates the CSV with its header when it is missing or empty.
  // Throws std::runtime_error when the database or the CSV cannot be set up.
  SignalLogger(const std::string& db_path, bool dry_run);
  ~SignalLogger();
  SignalLogger(const SignalLogger&) = delete;
  SignalLogger& operator=(const SignalLogger&) = delete;

  const std::string& db_path() const { return db_path_; }
  const std::filesystem::path& csv_path() const { return csv_.path(); }

  // Stamped on every signal row (dry_run) and CSV row (mode); settable any time.
  bool dry_run() const { return dry_run_.load(); }
  void set_dry_run(bool dry_run) { dry_run_.store(dry_run); }

  // Inserts a signals row stamped with the current time; returns its id.
  // Throws std::runtime_error on a database error.
  long long log_signal(const Signal& signal, bool entered, double entered_size = 0.0);
  // The same, returning the whole row as written.
  SignalRow log_signal_row(const Signal& signal, bool entered, double entered_size);

  // Inserts a fills row (signal id, opened time); returns its id. Throws on error.
  long long log_open(long long signal_id, double opened_ts);

  // Closes every still-open fill of the signal; none is no error. Throws on error.
  void log_close(long long signal_id, double closed_ts, const std::string& reason,
                 double close_price, double pnl, double pnl_pct);

  // Appends one CSV row. Never throws: "[csv] failed to append trade row: {e}".
  void log_close_csv(const Position& position, const std::string& platform,
                     const std::string& reason, double close_price, double pnl, double pnl_pct,
                     double closed_ts) noexcept;
  // As above with the row's mode given instead of the logger's flag; false
  // when the row could not be appended.
  bool log_close_csv(const ClosedTradeRow& row) noexcept;
  const TradeCsv& trade_csv() const { return csv_; }

  // Inserts a snapshot unless one with the same ts exists.
  // Never throws: "[snapshot] write failed: {e}".
  void log_equity_snapshot(const EquitySnapshot& snapshot) noexcept;

  // A restart's repairs, each a no-op when the row is there. Throw on error.
  // Inserts the signal row with its own id unless a row has that id.
  bool ensure_signal_row(const SignalRow& row);
  // Opens a fill row for the signal unless it has one, open or closed.
  bool ensure_fill_opened(long long signal_id, double opened_ts);

  // Writes between the construction and the end of a Batch go in one
  // transaction (batches do not nest; one per tick). Ending it commits.
  class Batch {
   public:
    explicit Batch(SignalLogger& logger);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    SignalLogger& logger_;
  };
  // Commits the batch's open transaction now (the batch goes on: its next
  // write opens another). Nothing to do outside a batch. Throws on error.
  void commit();
  // Transactions rolled back so far (a commit that failed): the rows written
  // in them are gone.
  std::uint64_t rollbacks() const { return rollbacks_.load(); }

  // Names the closed trades a reader of the database finds (closed fills
  // joined with their signals): it changes once a write that may change them
  // (a fill closed, a signal row written again) has ended, committed or rolled
  // back, and never otherwise. Taken before a read, it names a state no older
  // than what the read sees. Unique across the loggers of the process.
  std::uint64_t closed_trades_stamp() const { return closed_trades_stamp_.load(); }

  // Reconciliation lookups on this connection. Throw std::runtime_error on error.
  // The newest signal with entered = 1 for (market_id, side) and ts_utc > after_ts;
  // `live_only` leaves out the rows written on paper (dry_run = 1).
  std::optional<EnteredSignal> newest_entered_signal(const std::string& market_id,
                                                     const std::string& side, double after_ts,
                                                     bool live_only = false);
  FillState fill_state(long long signal_id);

  // Closes the connection; errors are ignored. Later database calls throw.
  void close() noexcept;

 private:
  class Statement;
  static void bind_signal_fields(Statement& insert, const SignalRow& row);
  void require_open() const;
  [[noreturn]] void fail() const;
  // Before each write: opens the batch's transaction when none is open.
  void begin_write();
  void commit_locked();
  void note_lost_transaction();
  void exec_locked(const char* sql);
  // After a write that may change the closed trades: stamps them now outside
  // a transaction, else once the transaction has ended.
  void closed_trades_written();
  void transaction_ended();

  std::string db_path_;
  TradeCsv csv_;
  std::atomic<bool> dry_run_;
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_signal_ = nullptr;
  sqlite3_stmt* insert_fill_ = nullptr;
  sqlite3_stmt* close_fills_ = nullptr;
  sqlite3_stmt* insert_snapshot_ = nullptr;
  sqlite3_stmt* newest_entered_ = nullptr;
  sqlite3_stmt* fill_state_ = nullptr;
  sqlite3_stmt* insert_signal_with_id_ = nullptr;
  sqlite3_stmt* open_fill_if_none_ = nullptr;
  std::atomic<std::uint64_t> rollbacks_{0};
  std::atomic<std::uint64_t> closed_trades_stamp_;
  bool batching_ = false;               // a Batch is open
  bool in_transaction_ = false;         // the batch opened a transaction not committed yet
  bool closed_trades_pending_ = false;  // the open transaction changes them
};

}  // namespace quorvane
