// Settings as JSON: a setting's current value in the one form every file and
// reply writes (numbers, switches, texts; sets as sorted arrays of text;
// category maps as objects), and the settings of one list as members of an
// object in that list's order.
#pragma once

#include "engine/model/config.h"
#include "engine/model/json.h"
#include "engine/model/settings_table.h"

namespace quorvane {

Json setting_json(const Setting& setting, const Config& config);

// Adds each setting of `list`, in order, to `object` under its name.
void add_settings(Json& object, SettingList list, const Config& config);

}  // namespace quorvane
