// The open positions as the user sees them: each position's figures at its
// last price (its entry price until it is first priced), read in one hold of
// the ledger lock.
#pragma once

#include "engine/model/json.h"

namespace quorvane {

class Veltrix;

// One object per open position, in ledger order: market_id, question, side,
// entry_price, fair_price, shares, cost, current_price, market_value,
// unrealized_pnl, price_age_seconds (null when never priced), entry_time,
// age_seconds, source. Money rounded to 4 decimals, ages to 1.
Json open_positions_view(Veltrix& engine);

}  // namespace quorvane
