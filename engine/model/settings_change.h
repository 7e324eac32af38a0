// A checked change of the settings, and applying it to a Config. The values
// are already normalised and within their bounds (the control interface
// checks a request against each setting's rule first); they are applied,
// logged and reported in the order of the settings table's patch list.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "engine/model/config.h"
#include "engine/model/json.h"
#include "engine/model/settings_table.h"

namespace quorvane {

// A checked value: numbers (whole ones too), switches, texts, sets of
// normalised keys, maps of normalised key to number.
using SettingValue = std::variant<double, bool, std::string, KeySet, CategoryMap>;

struct SettingUpdate {
  const Setting* setting = nullptr;  // one of settings_in(SettingList::kPatch)
  SettingValue value;                // of the setting's kind
};

// One update per setting, in the patch list's order.
using SettingsChange = std::vector<SettingUpdate>;

struct AppliedSettings {
  Json changes;                     // {name: {"old", "new"}} in order, sets as sorted lists
  bool harvest_turned_off = false;  // the change set harvest_enabled to false
};

AppliedSettings apply_settings_change(Config& config, const SettingsChange& change);

}  // namespace quorvane
