/*
 * Copies the open positions while holding the ledger lock, then builds one JSON row per position
 * outside it, pricing each at its last price or at its entry price until it is first priced.
 */
#include "engine/positions_view.h"

#include <mutex>
#include <vector>

#include "engine/base/clock.h"
#include "engine/model/json.h"
#include "engine/model/records.h"
#include "engine/veltrix.h"

namespace quorvane {

Json open_positions_view(Veltrix& engine) {
  std::vector<Position> positions;
  {
    // The lock covers only the copy, so building the JSON does not hold up ledger writers.
    std::lock_guard guard(engine.ledger_mutex());
    positions = engine.state().positions;
  }
  const double now = now_seconds();
  Json view = Json::array();
  for (const Position& p : positions) {
    // A last price of 0 or less means the position was never priced, so the row falls back to the
    // entry price and shows 0 unrealised P&L. With 10 shares, entry 0.40 and last price 0.55, the
    // market value is 5.5 and the P&L is 1.5.
    const double current = p.last_price > 0.0 ? p.last_price : p.entry_price;
    Json row = Json::object();
    row["market_id"] = p.market_id;
    row["question"] = p.question;
    row["side"] = p.side;
    row["entry_price"] = p.entry_price;
    row["fair_price"] = p.fair_price;
    row["shares"] = p.shares;
    row["cost"] = round_to(p.cost, 4);
    row["current_price"] = round_to(current, 4);
    row["market_value"] = round_to(p.shares * current, 4);
    row["unrealized_pnl"] = round_to((current - p.entry_price) * p.shares, 4);
    // A timestamp of 0 marks a position that was never priced, and its age then shows as null.
    row["price_age_seconds"] =
        p.last_price_ts > 0.0 ? Json(round_to(now - p.last_price_ts, 1)) : Json(nullptr);
    row["entry_time"] = p.entry_time;
    row["age_seconds"] = round_to(now - p.entry_time, 1);
    row["source"] = p.source;
    view.push_back(std::move(row));
  }
  return view;
}

}  // namespace quorvane
