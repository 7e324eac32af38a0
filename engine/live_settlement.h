// The money of a live position the exchange has settled. The exchange's cash
// already holds the payout, so nothing here touches the balance, and no entry
// fee is charged again.
#pragma once

#include <optional>
#include <string>

#include "engine/model/records.h"

namespace quorvane {

struct LiveSettlement {
  std::string result;  // "yes", "no" or "void", lower-cased
  std::string reason;  // "SETTLE_WIN", "SETTLE_LOSS" or "SETTLE_VOID"
  double proceeds = 0.0;
  double pnl = 0.0;
  double pnl_pct = 0.0;  // pnl / cost, 0 when the cost is not positive
  double close_price = 0.0;
};

// void: the cost back, pnl 0, closed at the entry price; the position's side:
// shares x 1.0; the other side: nothing. Nothing for any other result text.
std::optional<LiveSettlement> live_settlement(const Position& position, const std::string& result);

// Books a settlement into the ledger's counters: realized pnl, the trade, and
// a win (pnl > 0) or a loss (pnl < 0). The balance stays.
void book_live_settlement(BotState& state, const LiveSettlement& settlement);

}  // namespace quorvane
