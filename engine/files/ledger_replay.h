// Laying the booking journal's records over a paper ledger at a restart, each
// whole or not at all.
//
// A booking moves the ledger's totals by the change it made: its totals less
// those of the record before it (read even when that record could not be
// applied), or less the ledger's own for the first. So a record that is left
// out leaves out its own change, and only its own; changes made between two
// bookings and recorded by neither (a harvest) come with the next one. A
// booking of a position that the ledger does not hold as it says (a buy of a
// position held, a close or a partial sale of one not held) is left out whole.
//
// After a line that could not be read at all, whose change is unknown, the
// next booking that applies is held to the identity the ledger keeps:
// balance + bank + the held positions' cost and entry fees - realised P&L
// moves only by the entry fee that a release or a partial sale forfeits. The
// balance takes the difference, which the caller reports.
#pragma once

#include <optional>
#include <string>

#include "engine/files/bookings.h"
#include "engine/model/json.h"

namespace quorvane {

// balance + bank + the held positions' cost and entry fees - realised P&L.
double ledger_identity(const BotState& ledger);

// The totals a record holds ("ledger"), even when the rest of it cannot be
// read; nothing when they cannot be read either.
std::optional<LedgerTotals> recorded_totals(const ReadJson& record);

class LedgerReplay {
 public:
  // Replays over `ledger`, which must outlive the replay.
  explicit LedgerReplay(BotState& ledger);

  // Lays `booking` over the ledger: an empty text when it applied (sells
  // apply trivially), else why it was left out.
  std::string apply(const Booking& booking);
  // A record that was left out before it could be applied (it could not be
  // read); `totals`: what it holds, when they could be read.
  void skip(const std::optional<LedgerTotals>& totals);
  // What the last booking applied added to the balance to keep the identity
  // after a line whose change is unknown; 0 when nothing.
  double last_correction() const { return correction_; }

 private:
  BotState& ledger_;
  LedgerTotals base_;       // the totals the next booking's change starts from
  bool base_known_ = true;  // false after a line whose totals could not be read
  double correction_ = 0.0;
};

}  // namespace quorvane
