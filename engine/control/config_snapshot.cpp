#include "engine/control/config_snapshot.h"

#include <string_view>

#include "engine/control/vocabulary.h"
#include "engine/model/categories.h"
#include "engine/model/settings_json.h"
#include "engine/model/settings_table.h"

namespace quorvane::control {

namespace {

// The category lists as the exclude-list leaves them.
void add_category_members(Json& j, const Config& c) {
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
}

}  // namespace

// The shown settings in their order; the lists of choices at their places:
// the sport categories after liquidity_min_depth_ratio, the leagues after
// sports_disabled, the push event kinds (and whether push is set up) after
// pushover_events.
Json config_snapshot(const Config& c, bool pushover_configured) {
  Json j = Json::object();
  for (const Setting* setting : settings_in(SettingList::kShown)) {
    j[std::string(setting->name)] = setting_json(*setting, c);
    const std::string_view name = setting->name;
    if (name == "liquidity_min_depth_ratio") {
      add_category_members(j, c);
    } else if (name == "sports_disabled") {
      j["sports_available"] = Json(sports_allowed());
    } else if (name == "pushover_events") {
      j["pushover_kinds_available"] = Json(push_event_kinds());
      j["pushover_configured"] = pushover_configured;
    }
  }
  return j;
}

}  // namespace quorvane::control
