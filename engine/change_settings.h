// Changing the settings at run time, as the core does it: the checked change
// is applied under config_lock and published whole, and a change that turns
// harvesting off hands the bank back to trading.
#pragma once

#include "engine/model/json.h"
#include "engine/model/settings_change.h"

namespace quorvane {

class Veltrix;

struct SettingsChanged {
  Json changes;                // {name: {"old", "new"}} in patch-list order
  double bank_released = 0.0;  // 0 unless harvesting was turned off with money banked
};

// Applies `change` (apply_settings_change) through Veltrix::change_config,
// then, when it turned harvesting off, Veltrix::release_bank. Logs nothing.
SettingsChanged change_settings(Veltrix& engine, const SettingsChange& change);

}  // namespace quorvane
