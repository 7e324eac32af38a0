/*
 * Pure money rules for the trading tick, with no shared state. They decide whether a held position
 * exits at take-profit or stop-loss, and at what price and pnl under each fill mode. They book
 * settlement money from a market's result, shrink a position on partial sells and rebuild the
 * whole trade for its final close. They also size entries by strategy, turn dollars into contract
 * counts that fit the balance, clip lognormal signals to a fair-price cap and test questions for
 * ties. whole_trade and whole_pnl read partial_sold_shares and partial_realized_pnl, which
 * apply_partial_sell adds to, and affordable_contracts starts from contracts_for.
 */
#include "engine/tick_math.h"

#include <algorithm>
#include <cmath>

#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/model/categories.h"

namespace quorvane {

namespace {

// Money comparisons forgive binary noise (9.9 + 0.07 is not quite 9.97).
constexpr double kMoneyTolerance = 1e-9;

// A zero cost gives a fraction of 0 instead of dividing by zero.
double fraction_of(double pnl, double cost) { return cost != 0.0 ? pnl / cost : 0.0; }

}  // namespace

double effective_stop_loss(const Config& config, const std::string& market_id) {
  // Each step falls back to sl_pct: no overrides at all, a market id with no sport category, a
  // category absent from the map, or an override stored as NaN.
  if (config.sl_pct_overrides.empty()) return config.sl_pct;
  const auto category = kalshi_sport_category(market_id);
  if (!category) return config.sl_pct;
  const auto found = config.sl_pct_overrides.find(*category);
  if (found == config.sl_pct_overrides.end() || std::isnan(found->second)) return config.sl_pct;
  return found->second;
}

std::optional<ExitPlan> plan_exit(const Position& position, double price, double bid, double tp_pct,
                                  double stop_loss, ExitFillMode mode) {
  ExitPlan plan;
  plan.price = price;
  // The trigger is tested on the quoted price: entry 0.40, price 0.50, 10 shares and cost 4.00
  // give pnl 1.00 and pnl_pct 0.25, which is a TP when tp_pct is 0.20.
  plan.pnl = (price - position.entry_price) * position.shares;
  plan.pnl_pct = fraction_of(plan.pnl, position.cost);
  // Take-profit is tested first, so it wins if both tests could hold; when neither holds the
  // position stays open.
  if (plan.pnl_pct >= tp_pct) {
    plan.reason = "TP";
  } else if (plan.pnl_pct <= -stop_loss) {
    plan.reason = "SL";
  } else {
    return std::nullopt;
  }

  // Realistic paper fills re-price to the bid and charge fees, so the booked pnl can end below the
  // threshold that chose the exit.
  if (mode == ExitFillMode::kPaperRealistic) {
    if (bid > 0.0) {
      // With price 0.50 the cut-off is 0.485: a bid of 0.49 fills at 0.49, and a bid of 0.48 waits
      // for a later tick.
      if (bid < price - kRealisticBidSlack) return std::nullopt;  // book too thin: wait
      // The min keeps a bid above the quoted price from improving the fill.
      plan.price = std::min(price, bid);
      plan.pnl = (plan.price - position.entry_price) * position.shares;
    }
    const double exit_fee = kalshi_taker_fee(position.shares, plan.price);
    // Both the exit fee and the stored entry fee come off pnl, and pnl_pct is recomputed on the
    // unchanged cost.
    plan.pnl -= exit_fee + position.entry_fee;
    plan.pnl_pct = fraction_of(plan.pnl, position.cost);
    plan.proceeds = plan.price * position.shares - exit_fee;
  } else if (mode == ExitFillMode::kPaperPlain && plan.reason == "SL") {
    // A plain paper stop-loss never books worse than the stop. With cost 4.00 and stop_loss 0.25
    // the cap is -1.00, so a pnl of -1.50 becomes -1.00, and for 10 shares at entry 0.40 the price
    // is rewritten to 0.30.
    const double cap = -stop_loss * position.cost;
    if (plan.pnl < cap) {
      plan.pnl = cap;
      plan.pnl_pct = -stop_loss;
      // With no shares the quoted price is kept, avoiding a division by zero.
      if (position.shares > 0.0) plan.price = position.entry_price + cap / position.shares;
    }
  }
  return plan;
}

std::optional<Settlement> settle_from_result(const Position& position, const std::string& result) {
  const double fee = position.entry_fee;
  Settlement s;
  if (result == "void") {
    s.reason = "SETTLE_VOID";
    // A void returns both the cost and the entry fee, so pnl is 0.
    s.proceeds = position.cost + fee;
    s.pnl = 0.0;
    s.close_price = position.entry_price;
  } else if (result == "yes" || result == "no") {
    // The side is lower-cased but the result is not: a side stored as "YES" matches "yes", while a
    // result of "YES" returns nothing.
    if (result == to_lower(position.side)) {
      s.reason = "SETTLE_WIN";
      // Each winning contract pays 1.0. Ten shares costing 4.00 with a 0.07 entry fee give
      // proceeds 10.00 and pnl 5.93.
      s.proceeds = position.shares * 1.0;
      s.pnl = s.proceeds - position.cost - fee;
      s.close_price = 1.0;
    } else {
      s.reason = "SETTLE_LOSS";
      s.proceeds = 0.0;
      s.pnl = -position.cost - fee;
      s.close_price = 0.0;
    }
  } else {
    return std::nullopt;
  }
  // The fraction is taken of cost without the fee; a zero cost gives 0.
  s.pnl_pct = position.cost > 0.0 ? s.pnl / position.cost : 0.0;
  return s;
}

PartialSale apply_partial_sell(Position& position, double filled, double fill_price) {
  // An overfill sells at most the shares held, and a negative fill sells none.
  filled = std::clamp(filled, 0.0, position.shares);
  PartialSale sale;
  sale.proceeds = fill_price * filled;
  // The sold part's pnl is the price difference only; no fee enters it.
  sale.pnl = (fill_price - position.entry_price) * filled;
  const double left = position.shares - filled;
  // Cost and entry fee shrink by the fraction kept: selling 4 of 10 shares keeps 0.6, so a cost of
  // 4.00 becomes 2.40. Selling all of them, or holding none, leaves both at 0.
  const double ratio = position.shares > 0.0 ? left / position.shares : 0.0;
  position.cost *= ratio;
  position.entry_fee *= ratio;
  position.shares = left;
  position.partial_realized_pnl += sale.pnl;
  position.partial_sold_shares += filled;
  return sale;
}

Position whole_trade(const Position& position) {
  Position whole = position;
  if (position.partial_sold_shares <= 0.0) return whole;
  whole.shares = position.shares + position.partial_sold_shares;
  // Cost is scaled back up at the remaining per-share cost: 6 shares left at 2.40 with 4 sold give
  // 10 shares costing 4.00. With no shares left, the per-share cost is taken as the entry price.
  whole.cost = position.shares > 0.0 ? position.cost / position.shares * whole.shares
                                     : whole.shares * position.entry_price;
  return whole;
}

WholePnl whole_pnl(const Position& position, const Position& whole, double pnl, double pnl_pct) {
  // pnl_pct is kept as given unless partial sells happened; then it is recomputed against the
  // whole cost, so the fraction covers every share.
  WholePnl out{pnl + position.partial_realized_pnl, pnl_pct};
  if (position.partial_sold_shares > 0.0) {
    out.pnl_pct = whole.cost > 0.0 ? out.pnl / whole.cost : 0.0;
  }
  return out;
}

SizingStyle sizing_style(const Config& config) {
  const std::string& s = config.strategy;
  // market_favorites with agnostic_side "underdog" sizes as underdog and with any other value as
  // favorite; every strategy not named here sizes by Kelly.
  if (s == "simple_underdogs" || (s == "market_favorites" && config.agnostic_side == "underdog")) {
    return SizingStyle::kUnderdog;
  }
  if (s == "simple_favorites" || s == "market_favorites") return SizingStyle::kFavorite;
  return SizingStyle::kKelly;
}

bool uses_price_band(const Config& config) { return sizing_style(config) == SizingStyle::kKelly; }

double strategy_size(const Config& config, const Signal& signal, double balance) {
  const SizingStyle style = sizing_style(config);
  double size = 0.0;
  if (style == SizingStyle::kKelly) {
    // Twice the Kelly fraction of balance, capped at position_pct_max of balance; the outer max
    // applies last, so position_pct_min wins when it is larger than that cap.
    size = std::max(
        balance * config.position_pct_min,
        std::min(signal.kelly_fraction * balance * 2.0, balance * config.position_pct_max));
  } else {
    // Underdogs size so a take-profit earns the target: target 2.00 at tp_pct 0.25 spends 8.00.
    // Favorites size so a win at 1.0 earns it: target 2.00 at entry 0.80 spends 10.00. The
    // 0.000001 floor keeps a zero divisor out.
    size = style == SizingStyle::kUnderdog
               ? config.simple_target_profit / std::max(0.000001, config.tp_pct)
               : config.simple_target_profit / std::max(0.000001, 1.0 - signal.entry_price);
    size = std::min(size, balance * config.position_pct_max);
    // min_position_size applies after the balance cap, so it can exceed position_pct_max of
    // balance.
    size = std::max(size, config.min_position_size);
  }
  // This cap keeps the later contract count within kMaxOrderContracts.
  if (signal.entry_price > 0.0) size = std::min(size, kMaxOrderContracts * signal.entry_price);
  return size;
}

double contracts_for(double dollars, double price) {
  // A zero or negative price buys one contract.
  if (price <= 0.0) return 1.0;
  // Dollars 9.99 at price 0.40 buy 24 contracts; dollars 0.10 still buy the minimum of 1, even
  // though they cannot pay for it.
  return std::min(kMaxOrderContracts, std::max(1.0, std::floor(dollars / price)));
}

double affordable_contracts(double dollars, double price, double balance, bool charge_fee) {
  const double wanted = contracts_for(dollars, price);
  if (price <= 0.0) return wanted;
  auto outlay = [&](double n) {
    return n * price + (charge_fee ? kalshi_taker_fee(n, price) : 0.0);
  };
  auto fits = [&](double n) { return outlay(n) <= balance + kMoneyTolerance; };
  if (fits(wanted)) return wanted;
  // When not even one contract fits, the caller gets 0, which is below contracts_for's minimum of
  // 1.
  if (!fits(1.0)) return 0.0;
  // The outlay grows with the count: halve the gap between a count that fits
  // and one that does not (at most 53 steps, whatever the balance).
  double fitting = 1.0, too_many = wanted;
  // fitting always fits and too_many never does. The loop stops when the two are adjacent, so the
  // result is the largest count that fits.
  while (too_many - fitting > 1.0) {
    const double middle = fitting + std::floor((too_many - fitting) / 2.0);
    (fits(middle) ? fitting : too_many) = middle;
  }
  return fitting;
}

std::optional<Signal> clip_fair(const Signal& signal, const Config& config) {
  const double fair = config.max_fair_price;
  // The edge is measured from the capped fair price, not the signal's own, with the round-trip
  // cost taken off: fair 0.70, entry 0.55 and cost 0.03 give a raw edge of 0.15 and an edge of
  // 0.12.
  const double raw_edge = fair - signal.entry_price;
  const double edge = raw_edge - config.effective_roundtrip_cost;
  if (edge < config.min_edge_after_fees) return std::nullopt;
  // Net payout per dollar staked: an entry of 0.55 gives about 0.818. A zero entry gives 0, which
  // the 0.05 floor below covers.
  const double odds = signal.entry_price > 0.0 ? 1.0 / signal.entry_price - 1.0 : 0.0;
  Signal clipped = signal;
  clipped.edge = edge;
  clipped.raw_edge = raw_edge;
  // A scaled Kelly stake capped at 0.12: an edge of 0.12 over odds of 0.818, times 0.35, is about
  // 0.051.
  clipped.kelly_fraction = std::min(edge / std::max(odds, 0.05) * 0.35, 0.12);
  clipped.fair_price = fair;
  clipped.rationale = signal.rationale + " [fair clipped " + fixed(signal.fair_price, 2) + "->" +
                      fixed(fair, 2) + "]";
  return clipped;
}

bool is_tie_question(const std::string& question) {
  // This substring test also catches "Tie" inside longer words such as "Ties".
  if (contains(question, "Tie")) return true;
  // Word by word, lower-cased as the words are read: the case and the spaces
  // of the C locale the engine runs in (ASCII).
  const auto lower = [&](std::size_t at) {
    const char c = question[at];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto space = [&](std::size_t at) {
    const char c = question[at];
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  const std::size_t size = question.size();
  std::size_t i = 0;
  while (i < size) {
    while (i < size && space(i)) ++i;
    std::size_t end = i;
    while (end < size && !space(end)) ++end;
    // Punctuation stays part of a word: "tie?" has four characters and does not match, while "TIE"
    // standing alone does.
    if (end - i == 3 && lower(i) == 't' && lower(i + 1) == 'i' && lower(i + 2) == 'e') return true;
    i = end;
  }
  return false;
}

double harvest_step(const Config& config) {
  // A positive harvest_interval is used as is. Otherwise the step is the gap from target to
  // threshold, at least 0.01: threshold 150 and target 100 give 50.
  if (config.harvest_interval > 0.0) return config.harvest_interval;
  return std::max(0.01, config.harvest_threshold - config.harvest_target);
}

long long liquidity_want(double dollars, double price) {
  return static_cast<long long>(contracts_for(dollars, price));
}

long long liquidity_need(long long want, double ratio) {
  // nearbyint follows the current rounding mode, which is round-half-to-even by default: want 5 at
  // ratio 0.5 gives 2.5, rounded to 2. Want 1 at ratio 0.1 rounds to 0 and is raised to 1.
  return std::max(1LL, static_cast<long long>(std::nearbyint(static_cast<double>(want) * ratio)));
}

}  // namespace quorvane
