// Settings as JSON: a setting's current value in the one form every file and
// reply writes (numbers, switches, texts; sets as sorted arrays of text;
// category maps as objects), and the settings of one list as members of an
// object in that list's order.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/model/config.h"
#include "engine/model/settings_table.h"

namespace quorvane {

nlohmann::ordered_json setting_json(const Setting& setting, const Config& config);

// Adds each setting of `list`, in order, to `object` under its name.
void add_settings(nlohmann::ordered_json& object, SettingList list, const Config& config);

}  // namespace quorvane
