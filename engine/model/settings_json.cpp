#include "engine/model/settings_json.h"

#include "engine/model/json.h"

namespace quorvane {

Json setting_json(const Setting& setting, const Config& config) {
  // std::set and std::map are ordered already: sets become sorted arrays.
  return std::visit([&config](auto member) { return Json(config.*member); }, setting.member);
}

void add_settings(Json& object, SettingList list, const Config& config) {
  for (const Setting* setting : settings_in(list)) {
    object[std::string(setting->name)] = setting_json(*setting, config);
  }
}

}  // namespace quorvane
