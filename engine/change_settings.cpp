/*
 * The change runs inside change_config's callback, its result captured by reference; the bank is
 * released only afterwards, once change_config has returned.
 */
#include "engine/change_settings.h"

#include <utility>

#include "engine/veltrix.h"

namespace quorvane {

SettingsChanged change_settings(Veltrix& engine, const SettingsChange& change) {
  AppliedSettings applied;
  engine.change_config([&](Config& config) { applied = apply_settings_change(config, change); });
  SettingsChanged changed;
  changed.changes = std::move(applied.changes);
  if (applied.harvest_turned_off) changed.bank_released = engine.release_bank();
  return changed;
}

}  // namespace quorvane
