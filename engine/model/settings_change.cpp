/*
 * Applies a list of setting updates to a Config and records each change as an {"old", "new"} JSON
 * pair keyed by setting name. apply_one dispatches on the pointer-to-member the setting holds and
 * converts the value to that member's type. apply_settings_change walks the updates in list order
 * and also flags when harvesting was switched off.
 */
#include "engine/model/settings_change.h"

#include <type_traits>
#include <utility>

namespace quorvane {

namespace {

Json change_entry(Json old_value, Json new_value) {
  Json entry = Json::object();
  entry["old"] = std::move(old_value);
  entry["new"] = std::move(new_value);
  return entry;
}

// Sets the member to `value`; returns its {old, new} entry.
Json apply_one(Config& config, const SettingMember& member, const SettingValue& value) {
  // The value's held alternative must fit the member's type, or std::get throws
  // std::bad_variant_access. Int members receive doubles and are cast, which truncates toward
  // zero: 60.9 becomes 60.
  return std::visit(
      [&](auto pointer) -> Json {
        using Target = std::remove_reference_t<decltype(config.*pointer)>;
        Target& target = config.*pointer;
        if constexpr (std::is_same_v<Target, double>) {
          const double before = target;
          target = std::get<double>(value);
          return change_entry(before, target);
        } else if constexpr (std::is_same_v<Target, int>) {
          const int before = target;
          target = static_cast<int>(std::get<double>(value));
          return change_entry(before, target);
        } else if constexpr (std::is_same_v<Target, bool>) {
          const bool before = target;
          target = std::get<bool>(value);
          return change_entry(before, target);
        } else if constexpr (std::is_same_v<Target, std::string>) {
          std::string before = target;
          target = std::get<std::string>(value);
          return change_entry(before, target);
        } else if constexpr (std::is_same_v<Target, KeySet>) {
          Json before = target;
          target = std::get<KeySet>(value);
          return change_entry(std::move(before), Json(target));
        } else {
          Json before = target;
          target = std::get<CategoryMap>(value);
          return change_entry(std::move(before), Json(target));
        }
      },
      member);
}

}  // namespace

AppliedSettings apply_settings_change(Config& config, const SettingsChange& change) {
  AppliedSettings applied;
  applied.changes = Json::object();
  for (const SettingUpdate& update : change) {
    // A setting named twice keeps one key holding the second pair, whose "old" is the first
    // update's "new".
    applied.changes[std::string(update.setting->name)] =
        apply_one(config, update.setting->member, update.value);
    // Set whenever the update writes false, even if harvesting was already off.
    if (update.setting->name == "harvest_enabled" && !std::get<bool>(update.value)) {
      applied.harvest_turned_off = true;
    }
  }
  return applied;
}

}  // namespace quorvane
