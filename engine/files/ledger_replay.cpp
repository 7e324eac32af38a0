/*
 * Replays journal bookings onto a BotState. Each applied booking edits the position list, then
 * adds to the ledger totals the difference between its recorded totals and base_, which holds the
 * totals of the record before it. skip() moves base_ past records that could not be read. When
 * their totals are unknown, the next applied booking also corrects the balance, so ledger_identity
 * keeps its value less any forfeited entry fee.
 */
#include "engine/files/ledger_replay.h"

#include <algorithm>

#include "engine/files/record_fields.h"

namespace quorvane {

namespace {

using namespace record_fields;

std::vector<Position>::iterator find_held(BotState& ledger, const Position& p) {
  return std::find_if(ledger.positions.begin(), ledger.positions.end(),
                      [&](const Position& held) { return same_position_key(held, p); });
}

void add_change(BotState& ledger, const LedgerTotals& from, const LedgerTotals& to) {
  // Example: a base_ balance of 1000 and a record balance of 950 move the ledger's balance by -50,
  // whatever it held before.
  ledger.balance += to.balance - from.balance;
  ledger.bank += to.bank - from.bank;
  ledger.harvests += to.harvests - from.harvests;
  ledger.total_trades += to.total_trades - from.total_trades;
  ledger.wins += to.wins - from.wins;
  ledger.losses += to.losses - from.losses;
  ledger.realized_pnl += to.realized_pnl - from.realized_pnl;
}

}  // namespace

double ledger_identity(const BotState& ledger) {
  double held = 0.0;
  for (const Position& p : ledger.positions) held += p.cost + p.entry_fee;
  // Example: balance 100, bank 20, one position of cost 50 with fee 1, and realised P&L 5 give 100
  // + 20 + 51 - 5 = 166.
  return ledger.balance + ledger.bank + held - ledger.realized_pnl;
}

std::optional<LedgerTotals> recorded_totals(const ReadJson& record) {
  try {
    const ReadJson& l = object_at(record, "ledger");
    return LedgerTotals{number(l, "balance"),     number(l, "bank"), count(l, "harvests"),
                        count(l, "total_trades"), count(l, "wins"),  count(l, "losses"),
                        number(l, "realized_pnl")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

LedgerReplay::LedgerReplay(BotState& ledger) : ledger_(ledger), base_(ledger_totals(ledger)) {}

void LedgerReplay::skip(const std::optional<LedgerTotals>& totals) {
  if (totals) {
    base_ = *totals;
    base_known_ = true;
  } else {
    base_known_ = false;
  }
}

std::string LedgerReplay::apply(const Booking& b) {
  correction_ = 0.0;
  // Sells change nothing here and leave base_ as it was, so any change their totals show is added
  // with the next booking that applies.
  if (b.kind == Booking::Kind::kSell || b.kind == Booking::Kind::kSellEnded) return {};
  const Position& subject = b.kind == Booking::Kind::kClose ? b.close.trade : b.position;
  const auto held = find_held(ledger_, subject);
  const bool holds = held != ledger_.positions.end();
  if (b.kind == Booking::Kind::kBuy && holds) {
    // A rejected booking still becomes the base, so only its own change is left out.
    base_ = b.ledger;
    base_known_ = true;
    return "its position is held already";
  }
  if (b.kind != Booking::Kind::kBuy && !holds) {
    base_ = b.ledger;
    base_known_ = true;
    return "its position is not held";
  }

  // The identity moves only by the entry fee a release or a partial sale forfeits.
  double forfeited = 0.0;
  if (b.kind == Booking::Kind::kClose && (b.close.reason == "AGE" || b.close.reason == "RELEASE")) {
    forfeited = held->entry_fee;
  } else if (b.kind == Booking::Kind::kPartial) {
    // Example: a held fee of 1.0 with 0.4 left on the position after the partial sale forfeits
    // 0.6.
    forfeited = held->entry_fee - b.position.entry_fee;
  }
  const double before = ledger_identity(ledger_);
  switch (b.kind) {
    case Booking::Kind::kBuy:
      ledger_.positions.push_back(b.position);
      break;
    case Booking::Kind::kClose:
      ledger_.positions.erase(held);
      break;
    case Booking::Kind::kPartial:
      *held = b.position;
      break;
    default:
      break;
  }
  add_change(ledger_, base_, b.ledger);
  if (!base_known_) {
    // Example: the identity is 166 before and 170 after the booking, with nothing forfeited. The
    // correction is -4, and the balance drops by 4, which brings the identity back to 166.
    correction_ = before - forfeited - ledger_identity(ledger_);
    ledger_.balance += correction_;
  }
  base_ = b.ledger;
  base_known_ = true;
  return {};
}

}  // namespace quorvane
