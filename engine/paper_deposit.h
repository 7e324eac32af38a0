// Adding play money to a simulation account: the ledger balance and the
// starting balance grow together, so the deposit counts as principal and
// not as profit.
#pragma once

namespace quorvane {

class Veltrix;

struct PaperDeposit {
  double deposited = 0.0;  // rounded to 2 decimals
  double balance = 0.0;    // the new balance, rounded to 4
  double starting_balance = 0.0;
};

// Only on an engine trading on paper (the dry-run flag and the executor's
// paper mode both set): throws Refusal 403 otherwise, 400 unless `amount`
// is a finite number above 0, and 422 when the balance or the starting
// balance would no longer be finite (the ledger is then left as it was).
// Writes no file; the balance reaches the state file at its next write.
PaperDeposit paper_deposit(Veltrix& engine, double amount);

}  // namespace quorvane
