// Closing positions by hand, at market: one position found by an id the user
// gives, or every open position in turn. A close is priced by the executor's
// live price (the entry price when it has none, as on paper), sold through
// the executor (journalled first when live, Veltrix::send_sell) and then
// booked as the tick books its closes: ledger money and counters, the booking
// journal made durable before the reply, the fill row and CSV row, the
// "manual_close" event.
//
// Locking: the ledger lock is held for each ledger change and never across
// the price read, the sell or the push. A close first claims its position
// (Veltrix::mark_closing_by_hand) so that neither the tick nor another close
// sells it meanwhile; a close finding its position claimed waits for the claim
// to end and then looks again.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class Veltrix;

inline constexpr const char* kManualCloseReason = "MANUAL_API";
inline constexpr const char* kManualCloseAllReason = "MANUAL_API_ALL";

// What one manual close did.
struct ManualClose {
  std::string market_id;
  std::string question;
  std::string side;
  double shares = 0.0;
  double entry_price = 0.0;
  double close_price = 0.0;
  double pnl = 0.0;      // dollars, the whole trade
  double pnl_pct = 0.0;  // fraction of the whole trade's cost
  std::string reason;

  // {market_id, question, side, shares, entry_price, close_price, pnl,
  // pnl_pct, reason}, money rounded to 4 decimals.
  nlohmann::ordered_json to_json() const;
};

// One position close-all could not close.
struct ManualCloseFailure {
  std::string market_id;
  std::string question;
  std::string side;
  std::string error;          // the refusal's detail or the failure's text
  std::optional<int> status;  // set for a refusal

  // {market_id, question, side, error[, status]}
  nlohmann::ordered_json to_json() const;
};

struct CloseAllOutcome {
  std::vector<ManualClose> closed;
  std::vector<ManualCloseFailure> failed;

  // {closed_count, failed_count, closed, failed}
  nlohmann::ordered_json to_json() const;
};

// Closes the first open position, in ledger order, whose market_id, order_id
// or token_id is `position_id`, with the reason "MANUAL_API". Throws Refusal:
// 404 when there is none, 422 (before any order) when its proceeds would make
// a ledger figure infinite, 502 when the sell raised or did not fill (a part
// that did fill is booked; the rest stays held).
ManualClose close_one(Veltrix& engine, const std::string& position_id);

// Closes each position open now, in ledger order, with the reason
// "MANUAL_API_ALL"; a position that left the ledger meanwhile is skipped, and
// a refusal or failure of one becomes a failure entry. Never throws for one
// position's failure.
CloseAllOutcome close_all(Veltrix& engine);

}  // namespace quorvane
