#include "engine/control/status_routes.h"

#include <mutex>

#include "engine/base/clock.h"
#include "engine/records.h"
#include "engine/veltrix.h"

namespace quorvane::control {

namespace {

double money(double value) { return round_to(value, 4); }

// The ledger's figures, read in one go under the ledger lock.
struct LedgerFigures {
  double balance = 0.0, bank = 0.0, position_cost = 0.0, position_value = 0.0;
  double realized_pnl = 0.0, win_rate = 0.0, per_trade = 0.0;
  int open_positions = 0, wins = 0, losses = 0, total_trades = 0, harvests = 0;
};

LedgerFigures read_ledger(Veltrix& engine) {
  LedgerFigures f;
  std::lock_guard guard(engine.ledger_mutex());
  const BotState& s = engine.state();
  f.balance = s.balance;
  f.bank = s.bank;
  for (const auto& p : s.positions) {
    f.position_cost += p.cost;
    f.position_value += p.shares * (p.last_price > 0.0 ? p.last_price : p.entry_price);
  }
  f.realized_pnl = s.realized_pnl;
  f.win_rate = s.win_rate();
  f.per_trade = s.per_trade();
  f.open_positions = static_cast<int>(s.positions.size());
  f.wins = s.wins;
  f.losses = s.losses;
  f.total_trades = s.total_trades;
  f.harvests = s.harvests;
  return f;
}

Json optional_json(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

Json status_summary(Veltrix& engine) {
  const auto config = engine.config().get();
  const LedgerFigures f = read_ledger(engine);
  const double total = f.balance + f.position_cost;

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
  j["account_value"] = money(f.bank + f.balance + f.position_value);
  j["total"] = money(total);
  j["grand_total"] = money(f.bank + total);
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
  if (executor.offers(VenueOp::kOrderHealth)) {
    const OrderHealth health = executor.order_health();
    j["trading_healthy"] = health.healthy;
    j["consecutive_order_failures"] = health.consecutive_failures;
    j["last_order_success_ts"] = optional_json(health.last_success_ts);
    j["last_order_error"] = text_or_null(health.last_error);
    j["last_order_error_kind"] = text_or_null(health.last_error_kind);
  } else {
    j["trading_healthy"] = true;
    j["consecutive_order_failures"] = 0;
    j["last_order_success_ts"] = nullptr;
    j["last_order_error"] = nullptr;
    j["last_order_error_kind"] = nullptr;
  }
  return j;
}

ApiResponse status_route(Veltrix& engine, const RouteInput&) {
  return json_response(status_summary(engine));
}

}  // namespace quorvane::control
