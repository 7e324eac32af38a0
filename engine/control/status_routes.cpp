/*
 * Builds the status reply. status_summary reads the engine flags, one config snapshot and the
 * ledger figures, rounds money to four places, and adds trading health from the bookings state
 * and, when the executor offers it, from order health. status_route wraps that object as a JSON
 * response.
 */
#include "engine/control/status_routes.h"

#include "engine/base/clock.h"
#include "engine/model/records.h"
#include "engine/veltrix.h"

namespace quorvane::control {

namespace {

double money(double value) { return round_to(value, 4); }

Json optional_json(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

Json status_summary(Veltrix& engine) {
  // The config is read once, so platform and max_positions come from the same snapshot.
  const auto config = engine.config().get();
  const LedgerFigures f = engine.ledger_figures();

  Json j = Json::object();
  j["running"] = engine.running().load();
  j["paused"] = engine.paused().load();
  j["awaiting_strategy"] = engine.awaiting_strategy().load();
  j["dry_run"] = engine.dry_run().load();
  j["platform"] = config->platform;
  j["balance"] = money(f.balance);
  j["bank"] = money(f.bank);
  j["position_cost"] = money(f.position_cost);
  j["position_value"] = money(f.position_value);
  // account_value adds position_value, not position_cost, to the cash: bank 100, balance 50 and
  // value 30 give 180.
  j["account_value"] = money(f.bank + f.balance + f.position_value);
  j["total"] = money(f.total);
  j["grand_total"] = money(f.grand_total);
  j["open_positions"] = f.open_positions;
  j["max_positions"] = config->max_positions;
  j["wins"] = f.wins;
  j["losses"] = f.losses;
  j["win_rate"] = round_to(f.win_rate, 4);
  j["total_trades"] = f.total_trades;
  j["realized_pnl"] = money(f.realized_pnl);
  j["per_trade"] = round_to(f.per_trade, 4);
  j["harvests"] = f.harvests;
  j["uptime_seconds"] = round_to(now_seconds() - engine.started_at(), 1);

  VenueExecutor& executor = engine.executor();
  // Trading is down while bookings cannot be made durable, or orders fail.
  const std::optional<std::string> bookings_down = engine.bookings_down();
  // A bookings failure takes precedence as the reason; an order failure supplies the reason only
  // when bookings are fine, though either one marks trading unhealthy.
  std::optional<std::string> reason = bookings_down;
  if (executor.offers(VenueOp::kOrderHealth)) {
    const OrderHealth health = executor.order_health();
    if (!health.healthy && !reason) {
      // For example, a last_error of "timeout" gives "orders are failing: timeout", and an empty
      // one gives just "orders are failing".
      reason = "orders are failing" + (health.last_error.empty() ? "" : ": " + health.last_error);
    }
    j["trading_healthy"] = health.healthy && !bookings_down;
    j["consecutive_order_failures"] = health.consecutive_failures;
    j["last_order_success_ts"] = optional_json(health.last_success_ts);
    j["last_order_error"] = text_or_null(health.last_error);
    j["last_order_error_kind"] = text_or_null(health.last_error_kind);
  } else {
    // Without order health, only bookings decide, and the order fields are fixed to zero or null
    // so the reply keeps the same keys.
    j["trading_healthy"] = !bookings_down;
    j["consecutive_order_failures"] = 0;
    j["last_order_success_ts"] = nullptr;
    j["last_order_error"] = nullptr;
    j["last_order_error_kind"] = nullptr;
  }
  j["trading_health_reason"] = reason ? Json(*reason) : Json(nullptr);
  return j;
}

ApiResponse status_route(Veltrix& engine, const RouteInput&) {
  return json_response(status_summary(engine));
}

}  // namespace quorvane::control
