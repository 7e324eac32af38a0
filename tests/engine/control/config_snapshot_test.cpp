/*
 * Checks the exact key order of the object config_snapshot builds for a default Config:
 * sixty-three members. Beside the 56 patchable fields, the snapshot adds seven that a PATCH cannot
 * set: sport_categories, sport_category_labels, progress_capable_categories, sports_enabled,
 * sports_available, pushover_kinds_available and pushover_configured. Its order is not the patch
 * table's. agnostic_categories comes after agnostic_hold_overrides here, while in the patch table
 * it comes before agnostic_side. A reorder on either side therefore breaks only one of the two
 * tests.
 */
#include "engine/control/config_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::control {
namespace {

// Collects the keys in the order items() yields them, so the comparison below tests both the set
// of members and their order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Each added member sits beside related patchable fields, for example sports_enabled and
// sports_available on either side of sports_disabled.
TEST(ConfigSnapshot, SixtyThreeMembersInTheirFixedOrder) {
  const std::vector<std::string> expected = {"min_edge_after_fees",
                                             "max_positions",
                                             "tp_pct",
                                             "sl_pct",
                                             "position_pct_min",
                                             "position_pct_max",
                                             "max_entries_per_market",
                                             "min_entry_price",
                                             "max_entry_price",
                                             "max_fair_price",
                                             "skip_tie_markets",
                                             "paper_realistic_fills",
                                             "max_deployed",
                                             "effective_roundtrip_cost",
                                             "scan_interval_seconds",
                                             "sports_min_edge",
                                             "stale_scan_seconds",
                                             "max_hold_seconds",
                                             "sl_blacklist_seconds",
                                             "kalshi_min_volume_24h",
                                             "kalshi_min_open_interest",
                                             "max_spread_pct",
                                             "strategy",
                                             "simple_min_entry_price",
                                             "simple_max_entry_price",
                                             "simple_min_time_elapsed",
                                             "simple_target_profit",
                                             "underdog_min_entry_price",
                                             "underdog_max_entry_price",
                                             "underdog_min_time_elapsed",
                                             "agnostic_min_entry_price",
                                             "agnostic_max_entry_price",
                                             "agnostic_max_hours_to_close",
                                             "agnostic_min_up_move",
                                             "agnostic_side",
                                             "agnostic_live_only",
                                             "agnostic_min_event_progress",
                                             "agnostic_progress_overrides",
                                             "sl_pct_overrides",
                                             "agnostic_hold_floor",
                                             "agnostic_hold_minutes",
                                             "agnostic_min_entry_overrides",
                                             "agnostic_max_entry_overrides",
                                             "agnostic_hold_overrides",
                                             "agnostic_categories",
                                             "agnostic_exclude_categories",
                                             "liquidity_gate_enabled",
                                             "liquidity_min_depth_ratio",
                                             "sport_categories",
                                             "sport_category_labels",
                                             "progress_capable_categories",
                                             "starting_balance",
                                             "harvest_target",
                                             "harvest_threshold",
                                             "harvest_enabled",
                                             "harvest_interval",
                                             "sports_enabled",
                                             "sports_disabled",
                                             "sports_available",
                                             "pushover_enabled",
                                             "pushover_events",
                                             "pushover_kinds_available",
                                             "pushover_configured"};
  // A default-constructed Config is used with the second argument false. The key list is checked,
  // but no value is.
  EXPECT_EQ(keys_of(config_snapshot(Config{}, false)), expected);
}

}  // namespace
}  // namespace quorvane::control
