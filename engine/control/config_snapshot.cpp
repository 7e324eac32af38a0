#include "engine/control/config_snapshot.h"

#include "engine/categories.h"
#include "engine/control/vocabulary.h"

namespace quorvane::control {

Json config_snapshot(const Config& c, bool pushover_configured) {
  Json j = Json::object();
  j["min_edge_after_fees"] = c.min_edge_after_fees;
  j["max_positions"] = c.max_positions;
  j["tp_pct"] = c.tp_pct;
  j["sl_pct"] = c.sl_pct;
  j["position_pct_min"] = c.position_pct_min;
  j["position_pct_max"] = c.position_pct_max;
  j["max_entries_per_market"] = c.max_entries_per_market;
  j["min_entry_price"] = c.min_entry_price;
  j["max_entry_price"] = c.max_entry_price;
  j["max_fair_price"] = c.max_fair_price;
  j["skip_tie_markets"] = c.skip_tie_markets;
  j["paper_realistic_fills"] = c.paper_realistic_fills;
  j["max_deployed"] = c.max_deployed;
  j["effective_roundtrip_cost"] = c.effective_roundtrip_cost;
  j["scan_interval_seconds"] = c.scan_interval_seconds;
  j["sports_min_edge"] = c.sports_min_edge;
  j["stale_scan_seconds"] = c.stale_scan_seconds;
  j["max_hold_seconds"] = c.max_hold_seconds;
  j["sl_blacklist_seconds"] = c.sl_blacklist_seconds;
  j["kalshi_min_volume_24h"] = c.kalshi_min_volume_24h;
  j["kalshi_min_open_interest"] = c.kalshi_min_open_interest;
  j["max_spread_pct"] = c.max_spread_pct;
  j["strategy"] = c.strategy;
  j["simple_min_entry_price"] = c.simple_min_entry_price;
  j["simple_max_entry_price"] = c.simple_max_entry_price;
  j["simple_min_time_elapsed"] = c.simple_min_time_elapsed;
  j["simple_target_profit"] = c.simple_target_profit;
  j["underdog_min_entry_price"] = c.underdog_min_entry_price;
  j["underdog_max_entry_price"] = c.underdog_max_entry_price;
  j["underdog_min_time_elapsed"] = c.underdog_min_time_elapsed;
  j["agnostic_min_entry_price"] = c.agnostic_min_entry_price;
  j["agnostic_max_entry_price"] = c.agnostic_max_entry_price;
  j["agnostic_max_hours_to_close"] = c.agnostic_max_hours_to_close;
  j["agnostic_min_up_move"] = c.agnostic_min_up_move;

  j["agnostic_side"] = c.agnostic_side;
  j["agnostic_live_only"] = c.agnostic_live_only;
  j["agnostic_min_event_progress"] = c.agnostic_min_event_progress;
  j["agnostic_progress_overrides"] = Json(c.agnostic_progress_overrides);
  j["sl_pct_overrides"] = Json(c.sl_pct_overrides);
  j["agnostic_hold_floor"] = c.agnostic_hold_floor;
  j["agnostic_hold_minutes"] = c.agnostic_hold_minutes;
  j["agnostic_min_entry_overrides"] = Json(c.agnostic_min_entry_overrides);
  j["agnostic_max_entry_overrides"] = Json(c.agnostic_max_entry_overrides);
  j["agnostic_hold_overrides"] = Json(c.agnostic_hold_overrides);

  j["agnostic_categories"] = Json(c.agnostic_categories);
  j["agnostic_exclude_categories"] = Json(c.agnostic_exclude_categories);
  j["liquidity_gate_enabled"] = c.liquidity_gate_enabled;
  j["liquidity_min_depth_ratio"] = c.liquidity_min_depth_ratio;

  const auto excluded = [&](const std::string& key) {
    return c.agnostic_exclude_categories.count(key) != 0;
  };
  Json categories = Json::array();
  Json labels = Json::object();
  for (const auto& [key, label] : sport_category_labels()) {
    if (excluded(key)) continue;
    categories.push_back(key);
    labels[key] = label;
  }
  Json progress = Json::array();
  for (const auto& key : progress_capable_categories()) {
    if (!excluded(key)) progress.push_back(key);
  }
  j["sport_categories"] = std::move(categories);
  j["sport_category_labels"] = std::move(labels);
  j["progress_capable_categories"] = std::move(progress);

  j["starting_balance"] = c.starting_balance;
  j["harvest_target"] = c.harvest_target;
  j["harvest_threshold"] = c.harvest_threshold;
  j["harvest_enabled"] = c.harvest_enabled;
  j["harvest_interval"] = c.harvest_interval;

  j["sports_enabled"] = c.sports_enabled;
  j["sports_disabled"] = Json(c.sports_disabled);
  j["sports_available"] = Json(sports_allowed());

  j["pushover_enabled"] = c.pushover_enabled;
  j["pushover_events"] = Json(c.pushover_events);
  j["pushover_kinds_available"] = Json(push_event_kinds());
  j["pushover_configured"] = pushover_configured;
  return j;
}

}  // namespace quorvane::control
