// The first half of a tick: take-profit and stop-loss exits, paper settlement
// from the public result, ageing and release, and the harvest.
//
// Every close is booked in the ledger and staged in the booking journal in one
// hold of the ledger lock, and written to the journal before any further venue
// call; the half's closes share one sync at its end, after which their fill
// rows and CSV rows are written (Veltrix::journal_close, end_phase). A live
// sell is journalled and synced before it goes out (Veltrix::send_sell), and
// a live close's rows go out at once: the exchange has sold.
//
// Locking: every ledger change holds ledger_mutex(); venue calls (live price,
// sell, public result) run with it released, on a copy of the position, and
// the result is applied to the position found again by market id. While the
// tick's own sell is in flight the position is marked as being closed, so a
// manual close keeps off it; positions a request thread is closing are skipped.
#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/base/text_index.h"
#include "engine/tick_math.h"
#include "engine/veltrix.h"

namespace quorvane {

namespace {

constexpr double kPublicCheckGap = 60.0;  // seconds between public-result checks of a position

struct Quote {
  double ask = 0.0;
  double bid = 0.0;
};

// What a pass over the held positions needs to find each one again.
struct HeldKeys {
  std::string market_id;
  std::string token_id;
};

std::vector<HeldKeys> held_keys(const BotState& state) {
  std::vector<HeldKeys> keys;
  keys.reserve(state.positions.size());
  for (const Position& p : state.positions) keys.push_back({p.market_id, p.token_id});
  return keys;
}

Position* find_position(BotState& state, const std::string& market_id) {
  for (auto& p : state.positions) {
    if (p.market_id == market_id) return &p;
  }
  return nullptr;
}

void erase_position(BotState& state, const std::string& market_id) {
  auto& v = state.positions;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Position& p) { return p.market_id == market_id; }),
          v.end());
}

double money4(double value) { return round_to(value, 4); }

Json trade_extra(const BookedClose& t) {
  return Json{{"pnl", money4(t.pnl)},
              {"pnl_pct", money4(t.pnl_pct)},
              {"side", t.trade.side},
              {"source", t.trade.source},
              {"question", t.trade.question}};
}

std::string event_text(const BookedClose& t) {
  return t.reason + ": " + t.trade.side + " " + first_code_points(t.trade.question, 60);
}

}  // namespace

bool Veltrix::run_exits(double now, const std::vector<Market>& markets) {
  bool changed = run_take_profit_and_stop_loss(now, markets);
  if (run_settlement_and_ageing(now, markets, false)) changed = true;
  end_phase();
  return changed;
}

bool Veltrix::run_take_profit_and_stop_loss(double now, const std::vector<Market>& markets) {
  const auto cfg = config_.get();
  const bool paper = executor_->paper_mode();
  const ExitFillMode mode = !paper                       ? ExitFillMode::kLive
                            : cfg->paper_realistic_fills ? ExitFillMode::kPaperRealistic
                                                         : ExitFillMode::kPaperPlain;

  std::vector<HeldKeys> snapshot;
  {
    std::lock_guard guard(ledger_mutex_);
    snapshot = held_keys(state_);
  }

  // This scan's prices of the held tokens (0: not in the scan); a later
  // market overwrites an earlier one.
  TextIndex held_tokens;
  for (const HeldKeys& p : snapshot) held_tokens.add(p.token_id);
  std::vector<Quote> quotes(held_tokens.size());  // by the token's number
  if (!quotes.empty()) {
    for (const Market& m : markets) {
      if (const std::size_t q = held_tokens.find(m.token_id_yes); q != TextIndex::npos)
        quotes[q] = {m.yes_price, m.yes_bid};
      if (const std::size_t q = held_tokens.find(m.token_id_no); q != TextIndex::npos)
        quotes[q] = {m.no_price, m.no_bid};
    }
  }

  bool changed = false;
  for (const HeldKeys& seen : snapshot) {
    const Quote& quote = quotes[held_tokens.find(seen.token_id)];
    double price = quote.ask;
    const double bid = quote.bid;
    if (price == 0.0) {
      {
        std::lock_guard guard(ledger_mutex_);
        if (!open_position(seen.market_id)) continue;
      }
      const auto live = executor_->get_live_price(seen.token_id);
      if (!live || *live == 0.0) continue;
      price = *live;
    }

    std::optional<ExitPlan> plan;
    Position to_sell;
    {
      std::lock_guard guard(ledger_mutex_);
      Position* p = open_position(seen.market_id);
      if (!p) continue;
      p->last_price = price;
      p->last_price_ts = now_seconds();
      plan = plan_exit(*p, price, bid, cfg->tp_pct, effective_stop_loss(*cfg, p->market_id), mode);
      if (!plan) continue;
      mark_closing_by_hand(p->market_id);
      to_sell = *p;
    }

    // Clears the in-flight mark however the sell ends, once its result is
    // booked: a manual close waiting for the mark then finds the ledger as
    // this sell left it.
    struct InFlight {
      Veltrix& engine;
      const std::string& id;
      ~InFlight() {
        std::lock_guard guard(engine.ledger_mutex());
        engine.unmark_closing_by_hand(id);
      }
    };
    std::optional<BookedClose> closed;
    std::optional<JournalTicket> booked;
    {
      InFlight in_flight{*this, to_sell.market_id};
      const SentSell sent = send_sell(to_sell, plan->price, plan->reason, plan->reason);
      booked = book_exit(now, *cfg, seen.market_id, *plan, sent, closed);
    }
    if (!booked) continue;
    changed = true;
    write_booking();
    if (!closed) continue;

    const BookedClose& t = *closed;
    log_main().info("  {} {}: {} | P&L: ${} ({}) src:{}", t.pnl > 0.0 ? "✅" : "❌", t.reason,
                    first_code_points(t.trade.question, 35), signed_fixed(t.pnl, 2),
                    signed_percent(t.pnl_pct, 1), t.trade.source);
    const std::string kind = t.reason == "TP" && t.pnl > 0.0 ? "tp"
                             : t.reason == "SL"              ? "sl"
                                                             : "close";
    push_event(kind, event_text(t), trade_extra(t));
  }
  return changed;
}

Position* Veltrix::open_position(const std::string& market_id) {
  if (is_closing_by_hand(market_id)) return nullptr;
  return find_position(state_, market_id);
}

std::optional<JournalTicket> Veltrix::book_exit(double now, const Config& cfg,
                                                const std::string& market_id, const ExitPlan& plan,
                                                const SentSell& sent,
                                                std::optional<BookedClose>& closed) {
  const SellFill& fill = sent.fill;
  std::lock_guard guard(ledger_mutex_);
  Position* p = find_position(state_, market_id);  // claimed by the caller
  if (!p) {
    log_main().warn("[exit] {} left the ledger while its sell was placed; nothing booked",
                    market_id);
    if (!sent.sell_id.empty()) end_sell(sent.sell_id);
    return std::nullopt;
  }
  if (!fill.sold && fill.filled_contracts > 0.0 && fill.filled_contracts < p->shares) {
    const double at = fill.average_price.value_or(plan.price);
    const PartialSale sale = apply_partial_sell(*p, fill.filled_contracts, at);
    state_.balance += std::max(0.0, sale.proceeds);
    state_.realized_pnl += sale.pnl;
    log_main().warn("  PARTIAL {}: {} | sold {}x @ {} (P&L ${}), holding {}x", plan.reason,
                    first_code_points(p->question, 35), py_number(fill.filled_contracts),
                    fixed(at, 2), signed_fixed(sale.pnl, 2), py_number(p->shares));
    return journal_partial(*p, sent.sell_id);
  }
  if (!fill.sold && fill.filled_contracts < p->shares) {  // try again next tick
    if (!sent.sell_id.empty()) end_sell(sent.sell_id);
    return std::nullopt;
  }

  const double proceeds = plan.proceeds.value_or(p->cost + plan.pnl);
  state_.balance += std::max(0.0, proceeds);
  state_.realized_pnl += plan.pnl;
  state_.total_trades += 1;
  const Position whole = whole_trade(*p);
  const WholePnl result = whole_pnl(*p, whole, plan.pnl, plan.pnl_pct);
  closed = booked_close(whole, plan.reason, plan.price, result.pnl, result.pnl_pct, now);
  if (closed->pnl > 0.0) {
    state_.wins += 1;
  } else {
    state_.losses += 1;
  }
  if (plan.reason == "SL") {
    state_.cooldowns[p->market_id] = now + cfg.sl_blacklist_seconds;
  }
  erase_position(state_, market_id);
  return journal_close(*closed, closed->reason, sent.sell_id);
}

bool Veltrix::run_settlement_and_ageing(double now, const std::vector<Market>& markets,
                                        bool scan_failed) {
  const auto cfg = config_.get();

  const bool paper = executor_->paper_mode();
  const bool paper_settle = paper && executor_->offers(VenueOp::kPublicResult);
  const bool settlement_source =
      (!paper && executor_->offers(VenueOp::kSettlements)) || paper_settle;

  std::vector<HeldKeys> snapshot;
  {
    std::lock_guard guard(ledger_mutex_);
    snapshot = held_keys(state_);
  }
  // The held markets this scan shows.
  TextIndex held;
  for (const HeldKeys& p : snapshot) held.add(p.market_id);
  std::vector<bool> scanned(held.size(), false);  // by the market's number
  if (!scanned.empty()) {
    for (const Market& m : markets) {
      if (const std::size_t i = held.find(m.condition_id); i != TextIndex::npos) scanned[i] = true;
    }
  }

  bool changed = false;
  for (const HeldKeys& seen : snapshot) {
    bool check_result = false;
    {
      std::lock_guard guard(ledger_mutex_);
      Position* p = open_position(seen.market_id);
      if (!p) continue;
      if (scanned[held.find(p->market_id)]) {
        p->last_seen_ts = now;
        continue;
      }
      if (paper_settle && now - p->last_result_check_ts >= kPublicCheckGap) {
        p->last_result_check_ts = now;
        check_result = true;
      }
    }

    if (check_result) {
      const auto result = executor_->get_public_result(seen.market_id);
      std::optional<BookedClose> settled;
      if (result) {
        std::lock_guard guard(ledger_mutex_);
        Position* p = open_position(seen.market_id);
        if (!p) continue;
        if (const auto s = settle_from_result(*p, *result)) {
          state_.balance += std::max(0.0, s->proceeds);
          state_.realized_pnl += s->pnl;
          state_.total_trades += 1;
          const Position whole = whole_trade(*p);
          const WholePnl r = whole_pnl(*p, whole, s->pnl, s->pnl_pct);
          settled = booked_close(whole, s->reason, s->close_price, r.pnl, r.pnl_pct, now);
          if (settled->pnl > 0.0) state_.wins += 1;
          if (settled->pnl < 0.0) state_.losses += 1;
          erase_position(state_, seen.market_id);
          journal_close(*settled, "PAPER-SETTLE");
        }
      }
      if (settled) {
        changed = true;
        write_booking();
        const BookedClose& t = *settled;
        const char* mark = t.pnl > 0.0 ? "✅" : t.pnl < 0.0 ? "❌" : "➡";
        log_main().info("  {} {}: {} | P&L: ${} ({}) [paper public settle]", mark, t.reason,
                        first_code_points(t.trade.question, 35), signed_fixed(t.pnl, 2),
                        signed_percent(t.pnl_pct, 1));
        const std::string kind = t.pnl > 0.0 ? "tp" : t.pnl < 0.0 ? "close" : "release";
        push_event(kind, event_text(t), trade_extra(t));
        continue;
      }
    }

    std::optional<BookedClose> released;
    double age = 0.0;
    double stale = 0.0;
    {
      std::lock_guard guard(ledger_mutex_);
      Position* p = open_position(seen.market_id);
      if (!p) continue;
      const double last_seen = p->last_seen_ts != 0.0 ? p->last_seen_ts : p->entry_time;
      stale = now - last_seen;
      age = now - p->entry_time;
      const bool aged = age >= cfg->max_hold_seconds;
      std::string reason;
      if (settlement_source || scan_failed) {
        // An empty scan says nothing about a market: only age releases then.
        if (aged) reason = "AGE";
      } else if (aged || stale >= cfg->stale_scan_seconds) {
        reason = aged ? "AGE" : "RELEASE";
      }
      if (reason.empty()) continue;
      state_.balance += p->cost;  // the entry fee is not returned
      const Position whole = whole_trade(*p);
      const WholePnl r = whole_pnl(*p, whole, 0.0, 0.0);  // earlier partial sells, if any
      released = booked_close(whole, reason, p->entry_price, r.pnl, r.pnl_pct, now);
      erase_position(state_, seen.market_id);
      journal_close(*released, "RELEASE");
    }
    changed = true;
    write_booking();

    const BookedClose& t = *released;
    log_main().info("  ♻ RELEASE: {} | slot freed (age {}m, stale {}m, reason {})",
                    first_code_points(t.trade.question, 35), static_cast<long long>(age / 60.0),
                    static_cast<long long>(stale / 60.0), t.reason);
    push_event("release",
               "RELEASE: " + t.trade.side + " " + first_code_points(t.trade.question, 60),
               Json{{"age_min", round_to(age / 60.0, 1)},
                    {"stale_min", round_to(stale / 60.0, 1)},
                    {"reason", t.reason},
                    {"side", t.trade.side},
                    {"source", t.trade.source},
                    {"question", t.trade.question}});
  }
  return changed;
}

namespace {
constexpr std::size_t kMaxHarvestsPerTick = 100;
}  // namespace

void Veltrix::run_harvest() {
  const auto cfg = config_.get();
  if (!cfg->harvest_enabled) return;
  const double step = harvest_step(*cfg);

  struct Step {
    int number;
    double bank;
  };
  std::vector<Step> steps;
  {
    std::lock_guard guard(ledger_mutex_);
    // A fortune earned at once is banked over the following ticks, a bounded
    // number of steps each, so the tick ends and the count never overflows.
    while (steps.size() < kMaxHarvestsPerTick &&
           state_.harvests < std::numeric_limits<int>::max() &&
           state_.realized_pnl >= (state_.harvests + 1.0) * step && state_.balance >= step) {
      state_.balance -= step;
      state_.bank += step;
      state_.harvests += 1;
      steps.push_back({state_.harvests, state_.bank});
    }
  }
  for (const Step& s : steps) {
    log_main().info("💰 HARVEST #{}: ${} banked (Total bank: ${})", s.number, fixed(step, 2),
                    fixed(s.bank, 2));
    push_event("harvest",
               "Harvest #" + std::to_string(s.number) + ": $" + fixed(step, 2) + " banked",
               Json{{"amount", money4(step)}, {"total_bank", money4(s.bank)}});
  }
}

}  // namespace quorvane
