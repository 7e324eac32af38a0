// Closes booked in the ledger and the two rows each one owes the signal log:
// the fill row's close and the closed-trade CSV row.
//
// A close becomes durable (its booking journal record, or a state file that
// holds it) before its rows are written; a state write carries every close
// whose rows may still be missing ("pending_closes"), and a restart writes
// the rows that the logs lack. So a crash at any point leaves each close
// exactly once in the ledger, the fill rows and the CSV (see
// docs/architecture.md, "Durability of a close").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/files/record_fields.h"
#include "engine/model/records.h"

namespace quorvane {

class SignalLogger;

// One close as its rows record it.
struct BookedClose {
  Position trade;        // the whole trade: shares and cost include earlier partial sells
  std::string platform;  // the CSV row's platform
  bool paper = true;     // the CSV row's mode
  std::string reason;
  double close_price = 0.0;
  double pnl = 0.0;
  double pnl_pct = 0.0;
  double closed_ts = 0.0;
};

// The close's form (record_fields.h): one element of the state file's
// "pending_closes", and the close of a journal record.
inline constexpr auto kBookedCloseForm = [](auto& c, auto&& visit) {
  using record_fields::mode, record_fields::whole_number;
  auto& p = c.trade;
  visit("market_id", p.market_id, "question", p.question, "side", p.side, "source", p.source,
        "signal_id", whole_number(p.signal_id), "entry_price", p.entry_price, "shares", p.shares,
        "cost", p.cost, "entry_time", p.entry_time, "platform", c.platform, "mode", mode(c.paper),
        "reason", c.reason, "close_price", c.close_price, "pnl", c.pnl, "pnl_pct", c.pnl_pct,
        "closed_ts", c.closed_ts);
};

nlohmann::ordered_json booked_close_json(const BookedClose& close);
// Reads one back. Throws std::runtime_error naming what is wrong.
BookedClose booked_close_from_json(const nlohmann::json& row);

// Writes the fill row's close and then the CSV row, each whatever becomes of
// the other. Inside a batch the fill row joins the batch's transaction; with
// `commit` it is committed at once (with whatever the transaction holds). A
// database failure is the warning
// "[{warning_tag}] log_close failed for {market_id}: {e}"; the CSV append
// warns by itself. Returns whether both were written. Never throws.
bool log_booked_close(SignalLogger& logger, const BookedClose& close,
                      const std::string& warning_tag, bool commit = true) noexcept;

// What a restart wrote for one pending close.
struct CloseReplay {
  bool fill_row = false;  // the signal's fill row was still open and is now closed
  bool csv_row = false;   // the CSV lacked the row and now has it
  bool whole = true;      // both rows are there now (no failure)
};

// Writes the rows of `close` that the logs lack: the fill row when the
// signal's fill is still open, the CSV row when the file does not hold that
// exact line, each whatever becomes of the other. A failure is the warning
// "[RESTORE] could not write the {fill row|CSV row} of the {reason} close of
// {market_id}: {e}". Never throws.
CloseReplay replay_booked_close(SignalLogger& logger, const BookedClose& close) noexcept;

}  // namespace quorvane
