// Strategy presets kept in the browser: a named copy of the engine settings
// that make up a strategy.

export const PRESET_FIELDS = Object.freeze([
  'strategy',
  'agnostic_min_entry_price',
  'agnostic_max_entry_price',
  'agnostic_live_only',
  'agnostic_hold_minutes',
  'agnostic_hold_floor',
  'agnostic_min_event_progress',
  'agnostic_categories',
  'agnostic_progress_overrides',
  'agnostic_min_entry_overrides',
  'agnostic_max_entry_overrides',
  'agnostic_hold_overrides',
  'simple_min_entry_price',
  'simple_max_entry_price',
  'simple_min_time_elapsed',
  'simple_target_profit',
  'tp_pct',
  'sl_pct',
  'sl_pct_overrides',
  'position_pct_max',
  'max_entries_per_market',
  'max_positions',
  'liquidity_gate_enabled',
  'liquidity_min_depth_ratio',
]);

// "p", the time in milliseconds, then four base-36 characters.
export function newPresetId(nowMs = Date.now(), random = Math.random()) {
  const suffix = Math.floor(random * 36 ** 4)
    .toString(36)
    .padStart(4, '0');
  return `p${Math.floor(nowMs)}${suffix}`;
}

// The preset fields that `config` holds, copied, with the side forced to
// "favorite": a preset never switches the bot to the other side.
export function capturePresetFields(config) {
  const fields = {};
  for (const name of PRESET_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(config, name) && config[name] !== undefined) {
      fields[name] = JSON.parse(JSON.stringify(config[name]));
    }
  }
  fields.agnostic_side = 'favorite';
  return fields;
}

// The library with the preset saved: one of the same name is replaced in
// place and keeps its id, otherwise the new one is appended. Returns the new
// library and the saved preset.
export function withPresetSaved(library, name, config, makeId = newPresetId) {
  const fields = capturePresetFields(config);
  const at = library.findIndex((p) => p && p.name === name);
  if (at !== -1) {
    const saved = { id: library[at].id, name, fields };
    const next = library.slice();
    next[at] = saved;
    return { library: next, saved };
  }
  const saved = { id: makeId(), name, fields };
  return { library: [...library, saved], saved };
}
