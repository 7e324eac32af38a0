// Money that a request adds to the ledger (a paper deposit, a manual close's
// proceeds) must leave every figure of the ledger a finite number: the state
// file holds no other, so one infinite figure would stop every later state
// write and lose that work at the next restart.
#pragma once

#include "engine/model/records.h"

namespace quorvane {

// Every figure of the ledger is a finite number: balance, bank, the open
// positions' cost and value, the totals, the account value, realised profit.
bool ledger_is_finite(const BotState& state);

}  // namespace quorvane
