// The trading tick's money rules, free of venue, ledger and clock: exit
// triggers and fills, settlement money, partial sells, position sizing,
// contract counts, fair clipping, tie tests, the harvest step and the
// liquidity need. Each is a pure function of its inputs.
#pragma once

#include <optional>
#include <string>

#include "engine/model/config.h"
#include "engine/model/records.h"

namespace quorvane {

// How an exit is filled: at the quoted price (live), on paper at the bid with
// taker fees, or on paper at the quoted price with the stop-loss capped.
enum class ExitFillMode { kLive, kPaperRealistic, kPaperPlain };

// Prices closer than this under the ask let a realistic paper exit fill at the bid.
inline constexpr double kRealisticBidSlack = 0.015;

// The stop-loss fraction for a market: its category's override when one is
// set (and is a number), else `sl_pct`.
double effective_stop_loss(const Config& config, const std::string& market_id);

// A take-profit or stop-loss exit decided for one position at one price.
struct ExitPlan {
  std::string reason;  // "TP" or "SL"
  double price = 0.0;  // price handed to the sell
  double pnl = 0.0;
  double pnl_pct = 0.0;
  std::optional<double> proceeds;  // set by realistic paper fills; else cost + pnl
};

// Nothing when the position stays open this tick: no trigger, or (realistic
// paper fills) a bid more than 1.5 cents under the price. `bid` 0 = none.
std::optional<ExitPlan> plan_exit(const Position& position, double price, double bid, double tp_pct,
                                  double stop_loss, ExitFillMode mode);

// Money of a paper settlement from the market's public result.
struct Settlement {
  std::string reason;  // "SETTLE_WIN", "SETTLE_LOSS" or "SETTLE_VOID"
  double proceeds = 0.0;
  double pnl = 0.0;
  double pnl_pct = 0.0;
  double close_price = 0.0;
};

// Nothing unless `result` is "yes", "no" or "void".
std::optional<Settlement> settle_from_result(const Position& position, const std::string& result);

// Shrinks `position` by `filled` contracts sold at `fill_price` (cost and entry
// fee in proportion), adds the sold part's profit to `partial_realized_pnl`
// and `partial_sold_shares`, and returns {proceeds, pnl} of the sold part.
struct PartialSale {
  double proceeds = 0.0;
  double pnl = 0.0;
};
PartialSale apply_partial_sell(Position& position, double filled, double fill_price);

// The position as it was before partial sells (shares and cost restored), for
// the closed-trade row of its final close.
Position whole_trade(const Position& position);

// The whole trade's pnl and pnl_pct at its final close: the close's own
// (`pnl`, `pnl_pct`) with the profit of earlier partial sells added, the
// fraction then taken of the whole trade's cost. `whole` is
// whole_trade(position).
struct WholePnl {
  double pnl = 0.0;
  double pnl_pct = 0.0;
};
WholePnl whole_pnl(const Position& position, const Position& whole, double pnl, double pnl_pct);

// Sizing style of an entry strategy.
enum class SizingStyle { kFavorite, kUnderdog, kKelly };
SizingStyle sizing_style(const Config& config);
// The lognormal strategy: entry price band and fair clipping apply.
bool uses_price_band(const Config& config);

// The most contracts one order holds: 2^53, below which a double holds every
// whole count exactly (so a count can always be stepped by one). A balance
// that would buy more buys this many.
inline constexpr double kMaxOrderContracts = 9007199254740992.0;

// Dollars to spend on `signal` by the strategy, before the balance and
// headroom caps; never more than kMaxOrderContracts cost at its entry price.
double strategy_size(const Config& config, const Signal& signal, double balance);

// Contracts bought for `dollars` at `price`: the whole part, at least 1, at
// most kMaxOrderContracts.
double contracts_for(double dollars, double price);

// The most contracts, up to contracts_for(dollars, price), whose cost plus the
// entry fee (when charged) fits in `balance`; 0 when not even one fits. Ends
// for every balance (a search over the counts, not a walk).
double affordable_contracts(double dollars, double price, double balance, bool charge_fee);

// Fair clipping of a lognormal signal whose fair price is above
// max_fair_price: the clipped signal, or nothing when no edge is left.
std::optional<Signal> clip_fair(const Signal& signal, const Config& config);

// "Tie" anywhere (case-sensitive), or "tie" as a whole blank-separated word.
bool is_tie_question(const std::string& question);

// Dollars banked per harvest step.
double harvest_step(const Config& config);

// Liquidity gate: contracts wanted for `dollars` at `price`, and the book
// depth needed for them (want x ratio, halves to even, at least 1).
long long liquidity_want(double dollars, double price);
long long liquidity_need(long long want, double ratio);

}  // namespace quorvane
