/*
 * Checks each ledger figure for NaN or infinity.
 */
#include "engine/finite_ledger.h"

#include <cmath>

namespace quorvane {

bool ledger_is_finite(const BotState& state) {
  const LedgerFigures f = ledger_figures(state);
  for (const double figure :
       {f.balance, f.bank, f.position_cost, f.position_value, f.total, f.grand_total,
        f.bank + f.balance + f.position_value, f.realized_pnl, f.per_trade}) {
    if (!std::isfinite(figure)) return false;
  }
  return true;
}

}  // namespace quorvane
