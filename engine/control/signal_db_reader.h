// Reads of the signal database for the control interface, each on a
// read-only connection of its own (beside the signal log's connection; the
// database is in WAL mode, so readers never wait for its writer), with a busy
// time-out. A database file or table that is not there reads as no rows, and
// nothing is ever created.
#pragma once

#include <string>

#include "engine/model/json.h"

namespace quorvane::control {

// How long a read waits for a lock before it fails.
inline constexpr int kSignalDbBusyTimeoutMs = 5000;

// Closed trades, newest close first (ties: the newest fill first), at most
// `limit`: {id, market_id, question, side, source, entry_price, fair_price,
// opened_ts, closed_ts, close_reason, close_price, pnl, pnl_pct}, each as
// stored. Throws std::runtime_error with SQLite's message on a failure.
Json read_closed_trades(const std::string& db_path, int limit);

// The same trades as the reply's compact JSON text, byte for byte
// dump_json(read_closed_trades(db_path, limit)), written as the rows are read.
std::string read_closed_trades_text(const std::string& db_path, int limit);

// The statement behind read_closed_trades (one parameter: the limit) on a file
// the signal log has opened: the newest entries of closed_trades, the copy its
// triggers keep of each closed fill with its signal's columns, stored in the
// read's order, so a call reads about the pages its rows fill. A copy whose
// signal is not there is skipped, as the join below skips its fill.
extern const char* const kClosedTradesCopyQuery;

// The same read from the fills and the signals, for a file without the copy
// (an older engine's, not yet opened by the signal log), as the engines before
// the copy read it. It walks the newest entries of ix_fills_closed_trades,
// which holds every fills column it returns (so no fills row is read), and
// looks up each trade's signal by its id: a page of the signals table for
// each trade.
extern const char* const kClosedTradesQuery;

// Equity snapshots at or after `since_ts`, oldest first: {ts, balance, bank,
// position_cost, grand_total, open_positions, realized_pnl, wins, losses}, as
// stored. Throws std::runtime_error with SQLite's message on a failure.
Json read_equity_history(const std::string& db_path, double since_ts);

}  // namespace quorvane::control
