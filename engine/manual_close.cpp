#include "engine/manual_close.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/finite_ledger.h"
#include "engine/model/json.h"
#include "engine/model/refusal.h"
#include "engine/tick_math.h"
#include "engine/veltrix.h"

namespace quorvane {

namespace {

const char* const kNoFill =
    "Close order did not fill (no buyers at this price right now) — position is still held and "
    "managed; try again shortly";
const char* const kTooLarge =
    "Close refused: its proceeds would make the balance no longer a finite number — position is "
    "still held and managed";

double money4(double value) { return round_to(value, 4); }

// One position, told apart from any other that may later hold the same market.
bool same_position(const Position& a, const Position& b) {
  return a.market_id == b.market_id && a.side == b.side && a.order_id == b.order_id &&
         a.entry_time == b.entry_time;
}

Position* find_same(BotState& state, const Position& wanted) {
  for (Position& p : state.positions) {
    if (same_position(p, wanted)) return &p;
  }
  return nullptr;
}

void erase_same(BotState& state, const Position& wanted) {
  auto& v = state.positions;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Position& p) { return same_position(p, wanted); }),
          v.end());
}

// The claim on one position while it is sold; released once the sale is
// booked, or when the close ends otherwise.
class Claim {
 public:
  Claim(Veltrix& engine, std::string market_id)
      : engine_(engine), market_id_(std::move(market_id)) {}
  ~Claim() {
    if (!held_) return;
    std::lock_guard guard(engine_.ledger_mutex());
    release_locked();
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Hold the ledger lock.
  void release_locked() {
    if (!held_) return;
    engine_.unmark_closing_by_hand(market_id_);
    held_ = false;
  }

 private:
  Veltrix& engine_;
  std::string market_id_;
  bool held_ = true;
};

using Matcher = std::function<bool(const Position&)>;

// The first position `matches` accepts, claimed for this thread; waits while
// another seller holds its claim, then looks again. Nothing when none is left.
std::optional<Position> claim_position(Veltrix& engine, const Matcher& matches) {
  std::unique_lock lock(engine.ledger_mutex());
  while (true) {
    const Position* found = nullptr;
    for (const Position& p : engine.state().positions) {
      if (matches(p)) {
        found = &p;
        break;
      }
    }
    if (!found) return std::nullopt;
    if (!engine.is_closing_by_hand(found->market_id)) {
      engine.mark_closing_by_hand(found->market_id);
      return *found;
    }
    const std::string market_id = found->market_id;
    engine.wait_until_unclaimed(lock, market_id);
  }
}

// The executor's live price of the position's token, or the entry price when
// it has none (always on paper) or the read fails.
double close_price_for(VenueExecutor& executor, const Position& position) {
  std::optional<double> live;
  try {
    live = executor.get_live_price(position.token_id);
  } catch (const std::exception&) {
    live.reset();
  }
  if (live && std::isfinite(*live) && *live > 0.0) return *live;
  return position.entry_price;
}

// The money of a close at `price`: pnl, pnl_pct, and the proceeds when a
// realistic paper fill charges the exit fee.
struct CloseMoney {
  double pnl = 0.0;
  double pnl_pct = 0.0;
  std::optional<double> proceeds;
};

CloseMoney close_money(const Position& position, double price, bool realistic_paper_fill) {
  CloseMoney m;
  m.pnl = (price - position.entry_price) * position.shares;
  if (realistic_paper_fill) {
    const double exit_fee = kalshi_taker_fee(position.shares, std::clamp(price, 0.0, 1.0));
    m.pnl -= exit_fee + position.entry_fee;
    m.proceeds = price * position.shares - exit_fee;
  }
  m.pnl_pct = position.cost != 0.0 ? m.pnl / position.cost : 0.0;
  return m;
}

// Whether the close, booked as priced, leaves every figure of the ledger finite.
bool keeps_ledger_finite(Veltrix& engine, const Position& position, const CloseMoney& money) {
  std::lock_guard guard(engine.ledger_mutex());
  BotState after = engine.state();
  erase_same(after, position);
  after.balance += std::max(0.0, money.proceeds.value_or(position.cost + money.pnl));
  after.realized_pnl += money.pnl;
  return ledger_is_finite(after);
}

// Books the sold part of a partly filled sell as the tick does; the rest of
// the position stays held.
void book_partial_sale(Veltrix& engine, const Position& sold, const Veltrix::SentSell& sent,
                       double price, Claim& claim) {
  const SellFill& fill = sent.fill;
  JournalTicket booked = 0;
  {
    std::lock_guard guard(engine.ledger_mutex());
    BotState& state = engine.state();
    Position* p = find_same(state, sold);
    if (p) {
      const double at = fill.average_price.value_or(price);
      const PartialSale sale = apply_partial_sell(*p, fill.filled_contracts, at);
      state.balance += std::max(0.0, sale.proceeds);
      state.realized_pnl += sale.pnl;
      log_api().warn("[API] PARTIAL close: {} | sold {}x @ {} (P&L ${}), holding {}x",
                     first_code_points(p->question, 35), py_number(fill.filled_contracts),
                     fixed(at, 2), signed_fixed(sale.pnl, 2), py_number(p->shares));
      booked = engine.journal_partial(*p, sent.sell_id);
    } else if (!sent.sell_id.empty()) {
      engine.end_sell(sent.sell_id);
    }
    claim.release_locked();
  }
  engine.make_durable(booked);
}

Json event_extra(const BookedClose& t) {
  return Json{{"pnl", money4(t.pnl)},         {"pnl_pct", money4(t.pnl_pct)},
              {"side", t.trade.side},         {"source", t.trade.source},
              {"question", t.trade.question}, {"close_price", t.close_price}};
}

// Sells one claimed position and books the close. Throws Refusal (502) when
// the sell raised or did not fill.
ManualClose sell_and_book(Veltrix& engine, const Position& position, const std::string& reason,
                          Claim& claim) {
  const double now = now_seconds();
  const std::shared_ptr<VenueExecutor> executor = engine.executor_handle();
  const double price = close_price_for(*executor, position);
  const bool realistic = executor->paper_mode() && engine.config().get()->paper_realistic_fills;
  const CloseMoney money = close_money(position, price, realistic);
  if (!keeps_ledger_finite(engine, position, money)) throw Refusal(422, kTooLarge);

  Veltrix::SentSell sent;
  try {
    sent = engine.send_sell(position, price, reason, "API");
  } catch (const std::exception& e) {
    throw Refusal(502, std::string("executor.sell raised: ") + e.what());
  }
  const SellFill& fill = sent.fill;
  const bool whole = fill.sold || fill.filled_contracts >= position.shares;
  if (!whole) {
    if (fill.filled_contracts > 0.0) {
      book_partial_sale(engine, position, sent, price, claim);
    } else if (!sent.sell_id.empty()) {
      std::lock_guard guard(engine.ledger_mutex());
      engine.end_sell(sent.sell_id);
    }
    throw Refusal(502, kNoFill);
  }

  BookedClose booked;
  JournalTicket ticket = 0;
  {
    std::lock_guard guard(engine.ledger_mutex());
    BotState& state = engine.state();
    // The ledger's own record when it is still there (a credential switch
    // may have dropped it while the sell was placed).
    const Position* held = find_same(state, position);
    const Position at_close = held ? *held : position;
    const double proceeds = money.proceeds.value_or(at_close.cost + money.pnl);
    state.balance += std::max(0.0, proceeds);
    state.realized_pnl += money.pnl;
    state.total_trades += 1;
    const Position trade = whole_trade(at_close);
    const WholePnl result = whole_pnl(at_close, trade, money.pnl, money.pnl_pct);
    booked = engine.booked_close(trade, reason, price, result.pnl, result.pnl_pct, now);
    if (booked.pnl > 0.0) {
      state.wins += 1;
    } else {
      state.losses += 1;
    }
    erase_same(state, position);
    ticket = engine.journal_close(booked, "API", sent.sell_id);
    claim.release_locked();
  }
  // Durable before anything else goes out (one journal write and sync of its
  // own); then the fill row and CSV row.
  engine.make_durable(ticket);

  engine.push_event("manual_close",
                    reason + ": " + position.side + " " + first_code_points(position.question, 60),
                    event_extra(booked));
  log_api().warn("[API] CLOSED {} {} @ {} | P&L ${} ({}) | reason={}", position.side,
                 first_code_points(position.question, 50), percent(price, 2),
                 signed_fixed(booked.pnl, 2), signed_percent(booked.pnl_pct, 1), reason);

  ManualClose result;
  result.market_id = position.market_id;
  result.question = position.question;
  result.side = position.side;
  result.shares = position.shares;
  result.entry_price = position.entry_price;
  result.close_price = price;
  result.pnl = booked.pnl;
  result.pnl_pct = booked.pnl_pct;
  result.reason = reason;
  return result;
}

// Claims the position `matches` picks and closes it; nothing when no such
// position is (any longer) open.
std::optional<ManualClose> close_matching(Veltrix& engine, const Matcher& matches,
                                          const std::string& reason) {
  const std::optional<Position> position = claim_position(engine, matches);
  if (!position) return std::nullopt;
  Claim claim(engine, position->market_id);
  return sell_and_book(engine, *position, reason, claim);
}

}  // namespace

Json ManualClose::to_json() const {
  return Json{
      {"market_id", market_id}, {"question", question},       {"side", side},
      {"shares", shares},       {"entry_price", entry_price}, {"close_price", money4(close_price)},
      {"pnl", money4(pnl)},     {"pnl_pct", money4(pnl_pct)}, {"reason", reason}};
}

Json ManualCloseFailure::to_json() const {
  Json j{{"market_id", market_id}, {"question", question}, {"side", side}, {"error", error}};
  if (status) j["status"] = *status;
  return j;
}

Json CloseAllOutcome::to_json() const {
  Json closed_list = Json::array();
  for (const ManualClose& c : closed) closed_list.push_back(c.to_json());
  Json failed_list = Json::array();
  for (const ManualCloseFailure& f : failed) failed_list.push_back(f.to_json());
  return Json{{"closed_count", closed.size()},
              {"failed_count", failed.size()},
              {"closed", std::move(closed_list)},
              {"failed", std::move(failed_list)}};
}

ManualClose close_one(Veltrix& engine, const std::string& position_id) {
  const auto matches = [&](const Position& p) {
    return p.market_id == position_id || p.order_id == position_id || p.token_id == position_id;
  };
  std::optional<ManualClose> closed = close_matching(engine, matches, kManualCloseReason);
  if (!closed) {
    throw Refusal(404, "No open position with id=" + py_repr(position_id) +
                           ".  Use one of: market_id, order_id, token_id.");
  }
  return *closed;
}

CloseAllOutcome close_all(Veltrix& engine) {
  std::vector<Position> open;
  {
    std::lock_guard guard(engine.ledger_mutex());
    open = engine.state().positions;
  }
  CloseAllOutcome outcome;
  for (const Position& seen : open) {
    const auto matches = [&](const Position& p) { return same_position(p, seen); };
    try {
      if (auto closed = close_matching(engine, matches, kManualCloseAllReason)) {
        outcome.closed.push_back(std::move(*closed));
      }
    } catch (const Refusal& e) {
      outcome.failed.push_back({seen.market_id, seen.question, seen.side, e.what(), e.status()});
    } catch (const std::exception& e) {
      outcome.failed.push_back({seen.market_id, seen.question, seen.side, e.what(), std::nullopt});
    }
  }
  return outcome;
}

}  // namespace quorvane
