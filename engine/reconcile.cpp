/*
 * Compares the local ledger with the exchange once per pass and repairs it. Positions present on
 * both sides have their miss count reset. Missing ones are settled from a cached settlements list,
 * or counted as misses until they are dropped. Untracked exchange positions are adopted from
 * recent live signals, and the balance is reset from exchange cash. run fixes this order: read
 * remote positions, snapshot the local ones, refresh the cache, walk the snapshot, adopt, then
 * cash. The ledger mutex is held only around ledger reads and writes, so every change re-finds its
 * position by key.
 */
#include "engine/reconcile.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/files/signal_logger.h"
#include "engine/live_settlement.h"
#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/venue/venue.h"

namespace quorvane {

namespace {

// Positions match by (market ticker, side), sides as "YES" or "NO".
using Key = std::pair<std::string, std::string>;

// The side is upper-cased so "yes" and "YES" make the same key; the ticker is used as given.
Key key_of(const std::string& ticker, const std::string& side) { return {ticker, to_upper(side)}; }

// Removes every position with the key, not just the first; the caller holds the ledger lock.
void erase(BotState& state, const Key& key) {
  auto& v = state.positions;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Position& p) { return key_of(p.market_id, p.side) == key; }),
          v.end());
}

long long milliseconds(double unix_seconds) {
  // Floors rather than truncates, so negative inputs also round down.
  return static_cast<long long>(std::floor(unix_seconds * 1000.0));
}

// "5x @ 0.40 (cost $2.00)"
std::string holding_text(double shares, double avg_price, double cost) {
  return py_number(shares) + "x @ " + fixed(avg_price, 2) + " (cost $" + fixed(cost, 2) + ")";
}

// The sale that emptied a position of `shares`, from the market's fills since
// it opened: sells of its side that cover it besides the `sold_before` its
// partial sales booked (its own buy among the fills is no sale). Priced by
// the latest sells; without a priced one, no price.
struct FoundSale {
  std::optional<double> price;
};
std::optional<FoundSale> found_sale(const std::vector<MarketFill>& fills, double shares,
                                    double sold_before) {
  constexpr double kContractSlack = 1e-9;
  // Partial sales already booked are subtracted first: sells of 3 and 4 with sold_before 2 count
  // as 5, enough for shares 5.
  double sold = -sold_before;
  for (const MarketFill& f : fills)
    if (f.sold) sold += f.contracts;
  // Nothing held, or not enough sold: no sale found.
  if (shares <= 0.0 || sold + kContractSlack < shares) return std::nullopt;
  double left = shares;
  double priced = 0.0;
  double paid = 0.0;
  // Newest fills first, so the price reflects the latest sells; the walk stops once the shares are
  // covered.
  for (auto f = fills.rbegin(); f != fills.rend() && left > kContractSlack; ++f) {
    if (!f->sold) continue;
    const double taken = std::min(left, f->contracts);
    left -= taken;
    // Unpriced sells still use up contracts but add nothing to the average: 4 taken at 0.60 then 1
    // unpriced gives 0.60.
    if (f->price) {
      priced += taken;
      paid += taken * *f->price;
    }
  }
  FoundSale sale;
  // A sale found with no priced fill has an empty price, which is distinct from no sale at all.
  if (priced > 0.0) sale.price = paid / priced;
  return sale;
}

// Used only once the count sits at the threshold, so the threshold is printed for both the count
// and the limit.
void log_kept(const Position& held, const char* why) {
  log_main().warn(
      "[RECONCILE] Keeping local position missing on Kalshi ({}/{}): {} {} — {}, checking again "
      "next pass",
      Reconciler::kMissThreshold, Reconciler::kMissThreshold, held.side,
      first_code_points(held.question, 50), why);
}

}  // namespace

// The caller holds ledger_mutex. A claimed market yields null for either side, so no change path
// touches a position being closed by hand.
Position* Reconciler::find_open(const Key& key) {
  if (parts_.claimed(key.first)) return nullptr;
  for (Position& p : parts_.ledger.positions) {
    if (key_of(p.market_id, p.side) == key) return &p;
  }
  return nullptr;
}

void Reconciler::run(double now, bool startup) {
  VenueExecutor& executor = parts_.executor;
  // A venue without positions skips the whole pass, cash included.
  if (!executor.offers(VenueOp::kPositions)) return;

  // 1. The exchange's positions; no answer (paper, or a failed read): nothing.
  const std::optional<std::vector<ExchangePosition>> remote = executor.get_positions();
  // A failed read skips the pass too, so no miss is counted and no balance is set from a partial
  // view.
  if (!remote) return;

  // 2. Keys on both sides; the local ones taken once, before any change.
  std::set<Key> remote_keys;
  for (const ExchangePosition& r : *remote) remote_keys.insert(key_of(r.ticker, r.side));
  std::vector<Position> local;
  {
    std::lock_guard guard(parts_.ledger_mutex);
    // Copied so that the loop can make exchange and database calls unlocked; each step re-checks
    // the live ledger.
    local = parts_.ledger.positions;
  }
  // adopt_untracked adds each key it adopts, so a second exchange entry with the same key is
  // skipped.
  KeySet local_keys;
  for (const Position& p : local) local_keys.insert(key_of(p.market_id, p.side));

  // 3. The settlement cache, refreshed once it is a minute old.
  Pass pass;
  pass.now = now;
  // No cache, or one older than the TTL: refresh. A failed refresh here replaces the cache with an
  // empty, freshly stamped one.
  if (!cache_ || now - cache_->filled_at > kSettlementCacheTtl) read_settlements(pass, false);

  // 4. Local positions against the exchange.
  Outcome outcome;
  outcome.exchange_positions = static_cast<int>(remote->size());
  for (const Position& seen : local) {
    const Key key = key_of(seen.market_id, seen.side);
    {
      std::lock_guard guard(parts_.ledger_mutex);
      // Checked under the lock: a claimed position is neither seen, settled nor counted.
      if (parts_.claimed(seen.market_id)) continue;
    }
    if (remote_keys.count(key)) {
      mark_seen(seen);
      continue;
    }
    // A market can settle between two cache refreshes, and three ticks can
    // pass before the next one: a missing position without a cached result
    // has the settlements read again in this pass.
    std::optional<std::string> result = cached_result(seen.market_id);
    // At most one extra read per pass, because read_done stops it for later positions; this read
    // keeps the old cache if it fails.
    if (!result && !pass.read_done) {
      read_settlements(pass, true);
      result = cached_result(seen.market_id);
    }
    // A cached result settles the position at once, without waiting for three misses.
    if (result) {
      settle(seen, *result, pass.now);
      continue;
    }
    count_miss(seen, pass, outcome);
  }

  // 5. Exchange positions the ledger does not hold.
  adopt_untracked(*remote, local_keys, now, outcome);

  // 6. Cash.
  update_cash(startup);

  // 7. The start-up summary.
  if (startup) {
    // Counted after settling, drops and adoption, so the summary shows the ledger as the pass
    // leaves it.
    std::size_t open = 0;
    {
      std::lock_guard guard(parts_.ledger_mutex);
      open = parts_.ledger.positions.size();
    }
    log_main().info(
        "[RECONCILE] Startup sync complete — local:{} kalshi:{} dropped:{} untracked:{}", open,
        outcome.exchange_positions, outcome.dropped, outcome.untracked);
  }
}

void Reconciler::adopt_untracked(const std::vector<ExchangePosition>& remote, KeySet& local_keys,
                                 double now, Outcome& outcome) {
  // Signal-log calls below are each wrapped in a try block, so a database failure skips or
  // degrades one position instead of aborting the pass.
  SignalLogger& log_db = parts_.signal_log;
  for (const ExchangePosition& r : remote) {
    const Key key = key_of(r.ticker, r.side);
    if (local_keys.count(key)) continue;
    // A sale of it is still out: taken back, it could be sold twice.
    bool selling = false;
    {
      std::lock_guard guard(parts_.ledger_mutex);
      selling = parts_.sale_unresolved(key.first, key.second);
    }
    if (selling) {
      log_main().info(
          "[RECONCILE] Not taking back Kalshi position {} {} {}: the engine's sale of it is not "
          "resolved yet",
          key.second, r.ticker, holding_text(r.shares, r.avg_price, r.cost));
      continue;
    }

    std::optional<EnteredSignal> signal;
    try {
      // Only live signals: the paper spells of a live engine's database would
      // hand the bot a position the user opened by hand.
      signal = log_db.newest_entered_signal(r.ticker, key.second, now - kAdoptWindow, true);
    } catch (const std::exception& e) {
      log_main().warn("[RECONCILE] signal lookup failed: {}", e.what());
    }
    FillState fills;
    if (signal) {
      try {
        fills = log_db.fill_state(signal->id);
      } catch (const std::exception& e) {
        log_main().warn("[RECONCILE] fill lookup failed for signal #{}: {}", signal->id, e.what());
        // An unreadable fill state is treated as closed, so the position is reported as untracked
        // rather than adopted.
        fills.has_closed = true;
      }
    }
    if (!signal || fills.has_closed) {
      outcome.untracked += 1;
      log_main().warn(
          "[RECONCILE] Untracked Kalshi position: {} {} {} — bot will NOT manage this (no recent "
          "matching signal)",
          key.second, r.ticker, holding_text(r.shares, r.avg_price, r.cost));
      continue;
    }

    Position p;
    p.market_id = r.ticker;
    p.side = key.second;
    p.question = signal->question.empty() ? r.ticker : signal->question;
    p.token_id = r.ticker + "|" + key.second;
    // Exchange values win when positive; otherwise the signal's entry price and shares times price
    // fill in.
    p.entry_price = r.avg_price > 0.0 ? r.avg_price : signal->entry_price;
    p.shares = r.shares;
    p.cost = r.cost > 0.0 ? r.cost : p.shares * p.entry_price;
    p.entry_time = signal->ts_utc;
    p.order_id = "adopted-" + std::to_string(milliseconds(now_seconds()));
    p.source = signal->source.empty() ? "adopted" : signal->source;
    p.fair_price = signal->fair_price;
    p.signal_id = signal->id;
    p.last_seen_ts = now;
    p.entry_fee = 0.0;

    const char* verb = "Re-attached";
    // With no open fill row the position is new to the log ("Adopted"); with one, it is only put
    // back in the ledger ("Re-attached").
    if (!fills.has_open) {
      verb = "Adopted";
      // The fill row exists before the position shows, so a manual close finds it.
      try {
        log_db.log_open(signal->id, now);
      } catch (const std::exception& e) {
        log_main().warn("[RECONCILE] log_open failed for adopted position {}: {} (adoption kept)",
                        r.ticker, e.what());
      }
    }
    {
      std::lock_guard guard(parts_.ledger_mutex);
      auto& positions = parts_.ledger.positions;
      // Re-checked under the lock because the ledger may have gained this key during the unlocked
      // database calls.
      const bool held = std::any_of(positions.begin(), positions.end(), [&](const Position& q) {
        return key_of(q.market_id, q.side) == key;
      });
      if (!held) positions.push_back(p);
    }
    local_keys.insert(key);
    log_main().warn(
        "[RECONCILE] {} untracked Kalshi position from recent signal #{}: {} {} {} — bot will now "
        "manage TP/SL",
        verb, signal->id, key.second, r.ticker, holding_text(p.shares, r.avg_price, p.cost));
  }
}

void Reconciler::read_settlements(Pass& pass, bool keep_cache_on_failure) {
  VenueExecutor& executor = parts_.executor;
  // Marked done even when the venue cannot list settlements, so run does not try again in this
  // pass.
  pass.read_done = true;
  std::optional<std::vector<ExchangeSettlement>> rows;
  if (executor.offers(VenueOp::kSettlements))
    rows = executor.get_settlements(pass.now - kSettlementLookback);
  // read_ok feeds count_miss: a third miss leads to a drop only when this pass got an answer.
  pass.read_ok = rows.has_value();
  // A read made mid-pass keeps the old results if it fails; a scheduled refresh does not.
  if (!rows && keep_cache_on_failure && cache_) return;
  // A failed refresh still stamps the cache, so the next try is a minute away.
  SettlementCache fresh;
  fresh.filled_at = pass.now;
  if (rows) {
    // Results are stored lower-case and keyed by ticker; a later row for the same ticker
    // overwrites an earlier one.
    for (const ExchangeSettlement& s : *rows) fresh.results[s.ticker] = to_lower(s.market_result);
  }
  cache_ = std::move(fresh);
}

// Looked up by ticker only, so both sides of a market share one result.
std::optional<std::string> Reconciler::cached_result(const std::string& market_id) const {
  if (!cache_) return std::nullopt;
  const auto it = cache_->results.find(market_id);
  if (it == cache_->results.end()) return std::nullopt;
  return it->second;
}

void Reconciler::mark_seen(const Position& seen) {
  std::lock_guard guard(parts_.ledger_mutex);
  // Resets only while the ledger still holds the position and it is unclaimed.
  if (Position* p = find_open(key_of(seen.market_id, seen.side))) p->missing_reconcile_count = 0;
}

void Reconciler::settle(const Position& seen, const std::string& result, double closed_at) {
  const Key key = key_of(seen.market_id, seen.side);
  Position held;
  std::optional<LiveSettlement> money;
  {
    std::lock_guard guard(parts_.ledger_mutex);
    Position* p = find_open(key);
    if (!p) return;
    // If live_settlement gives no value for this result, nothing is booked and the position stays
    // open.
    money = live_settlement(*p, result);
    if (!money) return;
    held = *p;
    // Booking and erasing share one lock hold, so no other thread sees the money booked with the
    // position still open.
    book_live_settlement(parts_.ledger, *money);
    erase(parts_.ledger, key);
  }
  // The fill row carries the whole trade, earlier partial sells included.
  const double record_pnl = money->pnl + held.partial_realized_pnl;
  const double whole_cost = held.cost + held.partial_sold_shares * held.entry_price;
  // Without partial sales the settlement's own percentage is used; a zero whole cost gives 0
  // instead of a division by zero.
  const double record_pct = held.partial_sold_shares > 0.0
                                ? (whole_cost > 0.0 ? record_pnl / whole_cost : 0.0)
                                : money->pnl_pct;
  // A failed database write is only logged; the ledger change already stands.
  try {
    parts_.signal_log.log_close(held.signal_id, closed_at, money->reason, money->close_price,
                                record_pnl, record_pct);
  } catch (const std::exception& e) {
    log_main().warn("[RECONCILE] log_close failed for settled position {}: {}", held.market_id,
                    e.what());
  }
  log_main().warn("[RECONCILE] Settled {}: {} {} shares={} cost=${} proceeds=${} pnl=${}",
                  to_upper(money->result), held.side, first_code_points(held.question, 50),
                  py_number(held.shares), fixed(held.cost, 2), fixed(money->proceeds, 2),
                  signed_fixed(money->pnl, 2));
}

void Reconciler::count_miss(const Position& seen, const Pass& pass, Outcome& outcome) {
  const Key key = key_of(seen.market_id, seen.side);
  enum class Verdict { kMissing, kDue, kKept } verdict;
  Position held;
  {
    std::lock_guard guard(parts_.ledger_mutex);
    Position* p = find_open(key);
    // Already gone, or claimed: nothing is counted.
    if (!p) return;
    // Capped at the threshold, so the count stays at 3 over later passes until the position is
    // seen or dropped.
    p->missing_reconcile_count = std::min(p->missing_reconcile_count + 1, kMissThreshold);
    held = *p;
    // By this point a settlements read has run in this pass, so read_ok tells whether it answered.
    if (held.missing_reconcile_count < kMissThreshold) {
      verdict = Verdict::kMissing;
    } else if (pass.read_ok) {
      verdict = Verdict::kDue;
    } else {
      // No settlements answer this pass: it may have settled; try again next pass.
      verdict = Verdict::kKept;
    }
  }
  // Logging and the drop happen after the lock is released, since drop_orphan calls the exchange.
  switch (verdict) {
    case Verdict::kMissing:
      log_main().info("[RECONCILE] Local position missing on Kalshi ({}/{}): {} {} {}",
                      held.missing_reconcile_count, kMissThreshold, held.side, held.market_id,
                      first_code_points(held.question, 40));
      break;
    case Verdict::kDue:
      drop_orphan(held, outcome);
      break;
    case Verdict::kKept:
      log_kept(held, "settlements could not be read");
      break;
  }
}

void Reconciler::drop_orphan(const Position& held, Outcome& outcome) {
  const Key key = key_of(held.market_id, held.side);
  {
    std::lock_guard guard(parts_.ledger_mutex);
    // A sale still out keeps the position for now; the same check blocks adoption in
    // adopt_untracked.
    if (parts_.sale_unresolved(key.first, key.second)) {
      log_kept(held, "its sale is not resolved yet");
      return;
    }
  }
  // Sold, perhaps by a sale whose record was lost: the exchange's fills tell.
  VenueExecutor& executor = parts_.executor;
  // A venue without a fills read goes straight to the drop.
  if (executor.offers(VenueOp::kMarketFills)) {
    const auto fills = executor.market_fills(held.market_id, key.second, held.entry_time);
    // An unreadable fills answer keeps the position instead of dropping it without evidence.
    if (!fills) {
      log_kept(held, "its fills could not be read");
      return;
    }
    // A found sale goes to book_found_sale, which makes the ledger change itself; no drop is
    // counted.
    if (const auto sale = found_sale(*fills, held.shares, held.partial_sold_shares)) {
      parts_.book_found_sale(held, sale->price);
      return;
    }
  }
  {
    std::lock_guard guard(parts_.ledger_mutex);
    // Re-found under the lock: if it was closed or claimed during the unlocked reads, nothing is
    // dropped or counted.
    if (!find_open(key)) return;
    erase(parts_.ledger, key);
  }
  outcome.dropped += 1;
  log_main().warn(
      "[RECONCILE] Dropping orphan local position after {} misses: {} {} (cost ${}) — not on "
      "Kalshi, no settlement found",
      kMissThreshold, held.side, first_code_points(held.question, 50), fixed(held.cost, 2));
}

void Reconciler::update_cash(bool startup) {
  VenueExecutor& executor = parts_.executor;
  if (!executor.offers(VenueOp::kCash)) return;
  const std::optional<double> cash = executor.get_cash();
  if (!cash) return;
  double old_balance = 0.0;
  double bank = 0.0;
  double balance = 0.0;
  {
    std::lock_guard guard(parts_.ledger_mutex);
    BotState& state = parts_.ledger;
    old_balance = state.balance;
    bank = state.bank;
    // Balance is cash above the bank, floored at zero: cash 120.00 with a bank of 150.00 gives 0.
    balance = std::max(0.0, *cash - bank);
    state.balance = balance;
  }
  // Outside start-up only moves over 0.50 dollars are logged; a change from 10.00 to 10.40 stays
  // silent.
  if (startup || std::abs(balance - old_balance) > kBalanceDriftToLog) {
    log_main().warn("[RECONCILE] Balance: ${} → ${} (Kalshi cash ${} − bank ${})",
                    fixed(old_balance, 2), fixed(balance, 2), fixed(*cash, 2), fixed(bank, 2));
  }
}

}  // namespace quorvane
