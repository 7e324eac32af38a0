/*
 * Builds, writes, reads and replays the booking journal's records. The five *_booking functions
 * fill a Booking through booking_of. write_booking turns a Booking into one JSON object, either as
 * a tree (booking_json) or as a text line written directly (booking_line). booking_from_json
 * reverses that, and apply_booking lays a read record over a BotState. The same member lists
 * (kTotals, kPosition, kSignal, kSell, kBooking) are used for writing and for reading, so one list
 * fixes both the key order written and the members read back.
 */
#include "engine/files/bookings.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "engine/files/json_line_writer.h"
#include "engine/files/json_tree_writer.h"
#include "engine/files/record_fields.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {

using namespace record_fields;

// Each record's form (record_fields.h).
constexpr auto kTotals = [](auto& t, auto&& visit) {
  // Name/field pairs in the order they are written; write_members and read_members both walk this
  // list, so a field added here is both written and expected on reading.
  visit("balance", t.balance, "bank", t.bank, "harvests", t.harvests, "total_trades",
        t.total_trades, "wins", t.wins, "losses", t.losses, "realized_pnl", t.realized_pnl);
};

constexpr auto kPosition = [](auto& p, auto&& visit) {
  visit("market_id", p.market_id, "question", p.question, "token_id", p.token_id, "side", p.side,
        "entry_price", p.entry_price, "shares", p.shares, "cost", p.cost, "entry_time",
        p.entry_time, "order_id", p.order_id, "source", p.source, "fair_price", p.fair_price,
        "signal_id", p.signal_id, "last_seen_ts", p.last_seen_ts, "entry_fee", p.entry_fee,
        "partial_realized_pnl", p.partial_realized_pnl, "partial_sold_shares",
        p.partial_sold_shares);
};

constexpr auto kSignal = [](auto& s, auto&& visit) {
  visit("id", s.id, "ts_utc", s.ts_utc, "market_id", s.market_id, "question", s.question, "side",
        s.side, "source", s.source, "confidence", s.confidence, "entry_price", s.entry_price,
        "fair_price", s.fair_price, "edge", s.edge, "raw_edge", s.raw_edge, "score", s.score,
        "kelly_fraction", s.kelly_fraction, "rationale", s.rationale, "entered", s.entered,
        "entered_size", s.entered_size, "dry_run", s.dry_run);
};

constexpr auto kSell = [](auto& o, auto&& visit) {
  // The order carries its whole position as a nested object, and its paper flag is written through
  // mode like a close's.
  visit("client_order_id", not_empty(o.client_order_id), "position", object(o.position, kPosition),
        "price", o.price, "contracts", o.contracts, "sent_ts", o.sent_ts, "reason", o.reason,
        "warning_tag", o.warning_tag, "platform", o.platform, "mode", mode(o.paper));
};

// The members after "kind", by kind.
constexpr auto kBooking = [](auto& b, auto&& visit) {
  // Built once for the three kinds that change the ledger; the two sell kinds carry no totals, and
  // apply_booking ignores them.
  const auto ledger = object(b.ledger, kTotals);
  // Reading walks the same switch, so booking_from_json must set b.kind before it calls kBooking.
  switch (b.kind) {
    case Booking::Kind::kBuy:
      visit("ledger", ledger, "position", object(b.position, kPosition), "signal",
            object(b.signal, kSignal));
      break;
    case Booking::Kind::kClose:
      // A close that ends no sell has an empty sell_id, and omit_if_empty leaves the "sell" key
      // out of it.
      visit("ledger", ledger, "close", object(b.close, kBookedCloseForm), "sell",
            omit_if_empty(b.sell_id));
      break;
    case Booking::Kind::kPartial:
      visit("ledger", ledger, "position", object(b.position, kPosition), "sell",
            omit_if_empty(b.sell_id));
      break;
    case Booking::Kind::kSell:
      // The id lives in sell.client_order_id here, not in sell_id, which is why booking_from_json
      // copies it across after reading.
      visit("sell", object(b.sell, kSell));
      break;
    case Booking::Kind::kSellEnded:
      // The ended sell is only its id, written as a plain string.
      visit("sell", b.sell_id);
      break;
  }
};

// By Booking::Kind.
constexpr const char* kKindNames[] = {"buy", "close", "partial", "sell", "sell_ended"};

}  // namespace

// Brace order follows LedgerTotals' declaration order: balance, bank, harvests, total_trades,
// wins, losses, realized_pnl.
LedgerTotals ledger_totals(const BotState& s) {
  return {s.balance, s.bank, s.harvests, s.total_trades, s.wins, s.losses, s.realized_pnl};
}

// Shares, cost and prices are not part of the key, so the remainder left by a partial sale still
// matches the position it came from.
bool same_position_key(const Position& a, const Position& b) {
  return a.market_id == b.market_id && a.side == b.side && a.entry_time == b.entry_time;
}

namespace {

// A booking of `kind` ending the sell `sell_id` (may be empty), with the
// ledger's totals after it when it changes the ledger.
Booking booking_of(Booking::Kind kind, const BotState* after, std::string sell_id) {
  // With after null (the two sell kinds), ledger keeps its zero defaults.
  Booking b;
  b.kind = kind;
  if (after) b.ledger = ledger_totals(*after);
  b.sell_id = std::move(sell_id);
  return b;
}

}  // namespace

// The position and signal are copied into the booking, so later changes to the caller's objects do
// not alter it.
Booking buy_booking(const BotState& after, const Position& bought, const SignalRow& signal) {
  Booking b = booking_of(Booking::Kind::kBuy, &after, {});
  b.position = bought;
  b.signal = signal;
  return b;
}

Booking close_booking(const BotState& after, const BookedClose& close, std::string sell_id) {
  Booking b = booking_of(Booking::Kind::kClose, &after, std::move(sell_id));
  b.close = close;
  return b;
}

Booking partial_booking(const BotState& after, const Position& rest, std::string sell_id) {
  Booking b = booking_of(Booking::Kind::kPartial, &after, std::move(sell_id));
  b.position = rest;
  return b;
}

Booking sell_booking(const SellOrder& sell) {
  // The order's own id becomes sell_id, matching what booking_from_json restores for a read sell
  // record.
  Booking b = booking_of(Booking::Kind::kSell, nullptr, sell.client_order_id);
  b.sell = sell;
  return b;
}

Booking sell_ended_booking(std::string sell_id) {
  return booking_of(Booking::Kind::kSellEnded, nullptr, std::move(sell_id));
}

namespace {

// The record: "kind", then the members of its kind.
void write_booking(JsonOut& out, const Booking& b) {
  out.begin_object();
  // Indexes kKindNames by the enum's value, e.g. kPartial is 2 and writes "partial"; the array's
  // order must match Booking::Kind.
  write_members(out, "kind", kKindNames[static_cast<int>(b.kind)]);
  // kBooking visits the const Booking and forwards each kind's name/field pairs to write_members.
  kBooking(b, [&out](const auto&... members) { write_members(out, members...); });
  out.end_object();
}

}  // namespace

Json booking_json(const Booking& b) {
  JsonTreeWriter tree;
  write_booking(tree, b);
  return std::move(tree.document());
}

std::optional<std::string> booking_line(const Booking& b) {
  std::string line;
  line.reserve(1024);
  JsonLineWriter out(line);
  write_booking(out, b);
  // When the writer met a non-finite number, no line is returned at all, so a partial or invalid
  // record never reaches the journal.
  if (!out.finite()) return std::nullopt;
  // One record per line: the newline ends it.
  line += '\n';
  return line;
}

Booking booking_from_json(const ReadJson& record) {
  if (!record.is_object()) throw std::runtime_error("not an object");
  const std::string kind = text(record, "kind");
  // The kind's position in kKindNames is its enum value: "sell" is found at index 3 and becomes
  // kSell.
  const auto known = std::find(std::begin(kKindNames), std::end(kKindNames), kind);
  // A missing or misspelt kind stops here, before any other member is read.
  if (known == std::end(kKindNames)) throw std::runtime_error("unknown kind " + kind);
  Booking b;
  b.kind = static_cast<Booking::Kind>(known - std::begin(kKindNames));
  // Fills only the members of the kind just set, through the same lists write_booking used.
  kBooking(b, [&record](auto&&... members) { read_members(record, members...); });
  if (b.kind == Booking::Kind::kSell) b.sell_id = b.sell.client_order_id;
  return b;
}

void apply_booking(const Booking& b, BotState& state) {
  // Sells and ended sells leave both the totals and the positions untouched.
  if (b.kind == Booking::Kind::kSell || b.kind == Booking::Kind::kSellEnded) return;
  // Totals are set, not added, so applying the same booking twice gives the same ledger.
  state.balance = b.ledger.balance;
  state.bank = b.ledger.bank;
  state.harvests = b.ledger.harvests;
  state.total_trades = b.ledger.total_trades;
  state.wins = b.ledger.wins;
  state.losses = b.ledger.losses;
  state.realized_pnl = b.ledger.realized_pnl;
  auto& held = state.positions;
  // A close names its position inside close.trade; the other kinds carry it in position.
  const Position& subject = b.kind == Booking::Kind::kClose ? b.close.trade : b.position;
  const auto it = std::find_if(held.begin(), held.end(),
                               [&](const Position& p) { return same_position_key(p, subject); });
  switch (b.kind) {
    case Booking::Kind::kBuy:
      // A buy already held is not added again, so replaying one buy twice keeps a single copy.
      if (it == held.end()) held.push_back(b.position);
      break;
    case Booking::Kind::kClose:
      // Closing a position that is not held changes no position; the totals above are still set.
      if (it != held.end()) held.erase(it);
      break;
    case Booking::Kind::kPartial:
      // The held entry is replaced by what is left: 100 shares held, 60 sold, leaves the 40-share
      // remainder under the same key.
      if (it != held.end()) {
        *it = b.position;
      } else {
        // With no matching entry held, the remainder is added as a new position.
        held.push_back(b.position);
      }
      break;
    default:
      break;
  }
}

}  // namespace quorvane
