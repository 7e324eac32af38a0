/*
 * Turns an exchange's result text into a position's settlement money and books its counters.
 * Result and side are compared lower-cased.
 */
#include "engine/live_settlement.h"

#include "engine/base/text.h"

namespace quorvane {

std::optional<LiveSettlement> live_settlement(const Position& position, const std::string& result) {
  LiveSettlement s;
  s.result = to_lower(result);
  const std::string side = to_lower(position.side);
  if (s.result == "void") {
    s.reason = "SETTLE_VOID";
    s.proceeds = position.cost;
    s.pnl = 0.0;
    s.close_price = position.entry_price;
  } else if (s.result == "yes" || s.result == "no") {
    // A side other than yes or no never matches, so the position is settled as a loss.
    if (s.result == side) {
      s.reason = "SETTLE_WIN";
      s.proceeds = position.shares * 1.0;
      s.close_price = 1.0;
    } else {
      s.reason = "SETTLE_LOSS";
      s.proceeds = 0.0;
      s.close_price = 0.0;
    }
    s.pnl = s.proceeds - position.cost;
  } else {
    return std::nullopt;
  }
  // Example: cost 40 and 100 shares on a win give proceeds 100, pnl 60 and pnl_pct 1.5.
  s.pnl_pct = position.cost > 0.0 ? s.pnl / position.cost : 0.0;
  return s;
}

void book_live_settlement(BotState& state, const LiveSettlement& settlement) {
  state.realized_pnl += settlement.pnl;
  state.total_trades += 1;
  if (settlement.pnl > 0.0) {
    state.wins += 1;
  } else if (settlement.pnl < 0.0) {
    state.losses += 1;
  }
}

}  // namespace quorvane
