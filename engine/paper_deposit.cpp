/*
 * Adds play money to an engine trading on paper: both lock guards are taken, the deposit is tried
 * on a copy of the ledger, and the balance and the configured starting balance then grow by the
 * same amount. After the locks are released it logs a warning, posts a config_patch event and
 * returns the rounded figures.
 */
#include "engine/paper_deposit.h"

#include <cmath>
#include <mutex>

#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/finite_ledger.h"
#include "engine/model/refusal.h"
#include "engine/veltrix.h"

namespace quorvane {

namespace {

const char* const kDepositTooLarge =
    "amount is too large: the balance would no longer be a finite number.";

}  // namespace

PaperDeposit paper_deposit(Veltrix& engine, double amount) {
  // Both the dry-run flag and the paper executor are required; either one alone is refused.
  if (!(engine.dry_run().load() && engine.trades_on_paper())) {
    throw Refusal(403, "Deposit is paper-only; refused on the live bot.");
  }
  // isfinite rejects NaN and infinities, which a comparison with 0 alone would let through or
  // misjudge.
  if (!std::isfinite(amount) || amount <= 0.0) {
    throw Refusal(400, "amount must be a positive number.");
  }
  double balance = 0.0;
  double starting_balance = 0.0;
  {
    // Settings writers first, then the ledger: the order every writer takes.
    std::lock_guard config_guard(engine.config().lock());
    std::lock_guard guard(engine.ledger_mutex());
    BotState& state = engine.state();
    // The copy is checked first, so a 422 refusal leaves the real ledger and config untouched.
    BotState after = state;
    after.balance += amount;
    if (!ledger_is_finite(after) ||
        !std::isfinite(engine.config().get()->starting_balance + amount)) {
      throw Refusal(422, kDepositTooLarge);
    }
    state.balance = after.balance;
    balance = state.balance;
    // The starting balance is raised while both locks are still held, so no reader under these
    // locks sees the balance grown and the principal not.
    engine.config().update([&](Config& c) {
      c.starting_balance += amount;
      starting_balance = c.starting_balance;
    });
  }
  log_api().warn("[API] PAPER deposit +${} → balance ${}", fixed(amount, 2), fixed(balance, 2));
  engine.push_event("config_patch", "Paper deposit +$" + fixed(amount, 2));
  return PaperDeposit{round_to(amount, 2), round_to(balance, 4), round_to(starting_balance, 4)};
}

}  // namespace quorvane
