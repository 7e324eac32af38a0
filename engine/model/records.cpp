#include "engine/model/records.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

double BotState::position_cost() const {
  double sum = 0.0;
  for (const auto& p : positions) sum += p.cost;
  return sum;
}

double BotState::win_rate() const {
  const int decided = wins + losses;
  return decided == 0 ? 0.0 : static_cast<double>(wins) / decided;
}

double BotState::per_trade() const { return total_trades == 0 ? 0.0 : realized_pnl / total_trades; }

LedgerFigures ledger_figures(const BotState& state) {
  LedgerFigures f;
  f.balance = state.balance;
  f.bank = state.bank;
  for (const Position& p : state.positions) {
    f.position_cost += p.cost;
    f.position_value += p.shares * (p.last_price > 0.0 ? p.last_price : p.entry_price);
  }
  f.total = f.balance + f.position_cost;
  f.grand_total = f.bank + f.total;
  f.realized_pnl = state.realized_pnl;
  f.win_rate = state.win_rate();
  f.per_trade = state.per_trade();
  f.open_positions = static_cast<int>(state.positions.size());
  f.wins = state.wins;
  f.losses = state.losses;
  f.total_trades = state.total_trades;
  f.harvests = state.harvests;
  return f;
}

double round_to(double value, int places) {
  // Half-to-even on the scaled value, as the exchange-facing texts expect.
  const double scale = std::pow(10.0, places);
  const double scaled = value * scale;
  // So large that the scaled value overflows: it has no fraction to round.
  if (!std::isfinite(scaled)) return value;
  return std::nearbyint(scaled) / scale;
}

double kalshi_taker_fee(double contracts, double price) {
  price = std::clamp(price, 0.0, 1.0);
  contracts = std::max(0.0, contracts);
  if (contracts == 0.0 || price == 0.0 || price == 1.0) return 0.0;
  const double dollars = 0.07 * contracts * price * (1.0 - price);  // finite: at most 0.0175 x n
  const double cents = dollars * 100.0;
  // From 2^53 cents on a double holds no fraction of a cent, so nothing is left
  // to round (and the cents of the largest counts are not even finite).
  if (!(cents < 9007199254740992.0)) return dollars;
  const double rounded = std::round(cents * 1e6) / 1e6;
  return std::ceil(rounded) / 100.0;
}

}  // namespace quorvane
