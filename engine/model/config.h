// Engine settings: one record shared by every component, and the copy-on-write
// holder through which the loop reads it and request handlers change it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/model/outside_hosts.h"

namespace quorvane {

using CategoryMap = std::map<std::string, double>;
using KeySet = std::set<std::string>;

struct Config {
  double starting_balance = 100.0;
  double harvest_threshold = 105.0;
  double harvest_target = 100.0;
  bool harvest_enabled = true;
  double harvest_interval = 0.0;
  int max_positions = 8;
  double min_position_size = 2.0;
  double position_pct_min = 0.1;
  double position_pct_max = 0.15;
  double max_deployed = 0.0;
  double min_liquidity = 10000;
  double min_volume_24h = 1000;
  double kalshi_min_volume_24h = 300.0;
  double kalshi_min_open_interest = 100.0;
  double max_spread_pct = 0.15;
  double tp_pct = 0.04;
  double sl_pct = 0.04;
  int scan_interval_seconds = 60;
  int sl_blacklist_seconds = 3600;
  double effective_roundtrip_cost = 0.02;
  double arb_min_edge = 0.01;
  double min_edge_after_fees = 0.01;
  double sports_score_bonus = 25.0;
  double sports_min_edge = 0.03;
  bool sports_enabled = false;
  KeySet sports_disabled;
  std::string strategy = "simple_favorites";
  double simple_min_entry_price = 0.85;
  double simple_max_entry_price = 0.97;
  double simple_min_time_elapsed = 0.5;
  double simple_target_profit = 1.0;
  double underdog_min_entry_price = 0.08;
  double underdog_max_entry_price = 0.2;
  double underdog_min_time_elapsed = 0.5;
  double agnostic_min_entry_price = 0.85;
  double agnostic_max_entry_price = 0.97;
  double agnostic_max_hours_to_close = 0.0;
  double agnostic_min_up_move = 0.0;
  std::string agnostic_side = "favorite";
  bool agnostic_live_only = false;
  double agnostic_min_event_progress = 0.0;
  CategoryMap agnostic_progress_overrides;
  CategoryMap sl_pct_overrides;
  double agnostic_hold_floor = 0.0;
  double agnostic_hold_minutes = 0.0;
  CategoryMap agnostic_min_entry_overrides;
  CategoryMap agnostic_max_entry_overrides;
  CategoryMap agnostic_hold_overrides;
  KeySet agnostic_categories;
  KeySet agnostic_exclude_categories;
  bool liquidity_gate_enabled = false;
  double liquidity_min_depth_ratio = 1.0;
  double liquidity_price_tolerance = 0.02;
  std::string platform = "polymarket";
  bool force_paper = false;
  int supervisor_pid = 0;
  std::string clob_host = outside_host(OutsideHost::kPolymarketClob);
  std::string gamma_host = outside_host(OutsideHost::kPolymarketGamma);
  std::string kalshi_host = outside_host(OutsideHost::kKalshi);
  bool debug_scanner = false;
  std::string espn_host = outside_host(OutsideHost::kEspn);
  int chain_id = 137;
  bool paper_realistic_fills = true;
  std::string signal_db_path = "veltrix_signals.db";
  std::string state_json_path = "veltrix_state.json";
  int state_history_points = 720;
  bool pushover_enabled = true;
  KeySet pushover_events = {"sl",      "tp",       "buy",      "error",
                            "harvest", "shutdown", "watchdog", "manual_close"};
  bool require_real_edge = true;
  int stale_scan_seconds = 1800;
  int max_hold_seconds = 21600;
  double min_entry_price = 0.1;
  double max_entry_price = 0.9;
  double max_fair_price = 0.85;
  int max_entries_per_market = 3;
  bool skip_tie_markets = true;
  double tie_fair_band = 0.03;
  double max_hours_to_close = 0.0;
  double series_window_hours = 12.0;
  double live_match_window_hours = 0.0;
};

// The engine's one Config, shared by every component. Readers take a snapshot
// (an immutable copy that stays valid for as long as they hold it), so a run-time
// change never shows half-applied. Writers hold `lock()` (the engine's
// config_lock) across validate-and-apply and publish a whole new record.
class SharedConfig {
 public:
  explicit SharedConfig(Config initial = {})
      : current_(std::make_shared<const Config>(std::move(initial))) {}

  std::shared_ptr<const Config> get() const {
    std::lock_guard guard(publish_mutex_);
    return current_;
  }

  // Copies the current record, lets `change` edit the copy and publishes it.
  // Callers that must serialise with other writers hold lock() around this.
  template <typename Change>
  void update(Change&& change) {
    Config next = *get();
    change(next);
    auto published = std::make_shared<const Config>(std::move(next));
    std::lock_guard guard(publish_mutex_);
    current_ = std::move(published);
  }

  void replace(Config next) {
    auto published = std::make_shared<const Config>(std::move(next));
    std::lock_guard guard(publish_mutex_);
    current_ = std::move(published);
  }

  // The configuration writers' lock (`config_lock`); the loop never takes it.
  std::recursive_mutex& lock() { return writer_mutex_; }

 private:
  mutable std::mutex publish_mutex_;
  std::recursive_mutex writer_mutex_;
  std::shared_ptr<const Config> current_;
};

}  // namespace quorvane
