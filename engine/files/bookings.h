// What the booking journal (booking_journal.h) records: each change of the
// ledger that must survive a crash from the moment it is booked (a buy, a
// close, a partial sale), and each live sell from the moment it is sent until
// its outcome is known. One record is one JSON object with a "kind":
//
//   {"kind":"buy","ledger":L,"position":P,"signal":S}
//   {"kind":"close","ledger":L,"close":C,"sell":id}       ("sell" when it ends one)
//   {"kind":"partial","ledger":L,"position":P,"sell":id}  (P: what is left)
//   {"kind":"sell","sell":O}
//   {"kind":"sell_ended","sell":id}                       (nothing or part was sold)
//
// L holds the ledger's balance, bank and counters after the change, so a
// replay sets them whatever else moved them between two bookings; P is a
// position, S its signal row, C a close as its rows record it
// (close_journal.h), O a sell sent under its client order id. Positions are
// told apart by market, side and entry time.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/files/close_journal.h"
#include "engine/files/signal_logger.h"
#include "engine/model/records.h"

namespace quorvane {

// The ledger's money and counters.
struct LedgerTotals {
  double balance = 0.0;
  double bank = 0.0;
  int harvests = 0;
  int total_trades = 0;
  int wins = 0;
  int losses = 0;
  double realized_pnl = 0.0;
};
LedgerTotals ledger_totals(const BotState& state);

// A live sell sent under a client order id of the engine's choosing.
struct SellOrder {
  std::string client_order_id;
  Position position;  // as sold: its shares are the order's
  double price = 0.0;
  long long contracts = 0;
  double sent_ts = 0.0;
  std::string reason;       // the close it makes: "TP", "SL", "MANUAL_API", ...
  std::string warning_tag;  // names the close in a failed row's warning
  std::string platform;     // the close's CSV row
  bool paper = false;
};

struct Booking {
  enum class Kind { kBuy, kClose, kPartial, kSell, kSellEnded };
  Kind kind = Kind::kBuy;
  LedgerTotals ledger;  // kBuy, kClose, kPartial: after the change
  Position position;    // kBuy: bought; kPartial: what is left
  SignalRow signal;     // kBuy
  BookedClose close;    // kClose
  SellOrder sell;       // kSell
  std::string sell_id;  // kClose, kPartial (may be empty), kSellEnded: the sell it ends
};

Booking buy_booking(const BotState& after, const Position& bought, const SignalRow& signal);
Booking close_booking(const BotState& after, const BookedClose& close, std::string sell_id);
Booking partial_booking(const BotState& after, const Position& rest, std::string sell_id);
Booking sell_booking(const SellOrder& sell);
Booking sell_ended_booking(std::string sell_id);

nlohmann::ordered_json booking_json(const Booking& booking);
// The record as the journal's line for it (BookingJournal::line_of(booking_json)),
// written without building the document; nothing when a number in it is not
// finite (booking_json then says which).
std::optional<std::string> booking_line(const Booking& booking);
// Reads one record back. Throws std::runtime_error naming what is wrong.
Booking booking_from_json(const nlohmann::json& record);

// Lays one booking over a ledger: the totals, and the position it adds
// (unless held), removes (when held) or replaces (or adds) on a partial sale.
// Sells change nothing.
void apply_booking(const Booking& booking, BotState& state);

// The same position: market, side and entry time.
bool same_position_key(const Position& a, const Position& b);

}  // namespace quorvane
