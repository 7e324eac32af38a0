// Which preset a bot is on, and the one-line summaries of saved presets.
//
// A bot on the all-sports strategy always shows a preset as active: the
// saved preset the draft was loaded from, else a saved preset that matches
// the settings, else Sample or Custom by three values.

import { PRESETS } from './builtin_presets.js';
import { pct } from './format.js';

// The draft entry naming the saved preset that filled it (not a setting).
export const DRAFT_PRESET_MARKER = '__savedPresetId';

export const ALL_SPORTS_STRATEGY = 'market_favorites';

const NUMBER_TOLERANCE = 0.005;

const isMissing = (v) => v === undefined || v === null;
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

function sortedJson(list) {
  return JSON.stringify([...list].sort());
}

// Whether a preset's value matches the configuration's: numbers within
// 0.005, lists in any order, maps by their JSON text (key order counts); a
// missing list or map counts as empty; anything else strictly equal.
export function valueMatches(presetValue, configValue) {
  if (typeof presetValue === 'number' && typeof configValue === 'number') {
    return Math.abs(presetValue - configValue) < NUMBER_TOLERANCE;
  }
  if (Array.isArray(presetValue)) {
    const other = isMissing(configValue) ? [] : configValue;
    return Array.isArray(other) && sortedJson(presetValue) === sortedJson(other);
  }
  if (isPlainObject(presetValue)) {
    const other = isMissing(configValue) ? {} : configValue;
    return isPlainObject(other) && JSON.stringify(presetValue) === JSON.stringify(other);
  }
  return presetValue === configValue;
}

// Whether every field of a saved preset matches the configuration.
export function presetMatches(preset, config) {
  if (!preset || !isPlainObject(preset.fields) || !isPlainObject(config)) return false;
  return Object.entries(preset.fields).every(([key, value]) => valueMatches(value, config[key]));
}

function draftIsEmpty(draft) {
  return Object.keys(draft).length === 0;
}

function effective(draft, config, key) {
  return has(draft, key) ? draft[key] : config[key];
}

function numberOr0(v) {
  const n = Number(v);
  return isMissing(v) || !Number.isFinite(n) ? 0 : n;
}

// The id of the active preset (a built-in id or a saved preset's), or null.
// draft: the Controls view's draft (empty outside it); saved: the library;
// lastAppliedId: the preset applied or saved last.
export function activePresetId({ config, draft = {}, saved = [], lastAppliedId = null }) {
  if (!isPlainObject(config)) return null;
  const staged = isPlainObject(draft) ? draft : {};
  if (typeof staged[DRAFT_PRESET_MARKER] === 'string') return staged[DRAFT_PRESET_MARKER];
  if (draftIsEmpty(staged)) {
    const library = Array.isArray(saved) ? saved : [];
    const last = library.find((p) => p && p.id === lastAppliedId);
    if (last && presetMatches(last, config)) return last.id;
    const first = library.find((p) => presetMatches(p, config));
    if (first) return first.id;
  }
  if (effective(staged, config, 'strategy') !== ALL_SPORTS_STRATEGY) return null;
  const lowest = numberOr0(effective(staged, config, 'agnostic_min_entry_price'));
  const highest = numberOr0(effective(staged, config, 'agnostic_max_entry_price'));
  const hold = numberOr0(effective(staged, config, 'agnostic_hold_minutes'));
  if (Math.abs(lowest - 0.85) < 0.005 && Math.abs(highest - 0.93) < 0.005 && Math.abs(hold - 10) < 0.25) {
    return 'sample';
  }
  return 'custom';
}

// The active preset's name, else the configuration's strategy, else "—".
export function activePresetName(id, { config, saved = [] }) {
  const builtin = PRESETS.find((p) => p.id === id);
  if (builtin) return builtin.name;
  const own = (Array.isArray(saved) ? saved : []).find((p) => p && p.id === id);
  if (own) return String(own.name);
  if (isPlainObject(config) && !isMissing(config.strategy) && config.strategy !== '') return String(config.strategy);
  return '—';
}

function sportsPart(fields) {
  const list = Array.isArray(fields.agnostic_categories) ? fields.agnostic_categories : [];
  const n = list.length;
  return n > 0 ? `${n} sport${n === 1 ? '' : 's'}` : '';
}

function bandPart(fields) {
  return `${pct(fields.agnostic_min_entry_price, 0)}–${pct(fields.agnostic_max_entry_price, 0)}`;
}

// "All sports · 85%–93% · cash out +25% · 1 sport", each part when the preset has it.
export function controlsSummary(presetFields) {
  const fields = isPlainObject(presetFields) ? presetFields : {};
  let line = 'All sports';
  if (has(fields, 'agnostic_min_entry_price') && has(fields, 'agnostic_max_entry_price')) line += ` · ${bandPart(fields)}`;
  if (has(fields, 'tp_pct')) line += ` · cash out +${pct(fields.tp_pct, 0)}`;
  const sports = sportsPart(fields);
  if (sports) line += ` · ${sports}`;
  return line;
}

// "85%–93% · cash out +25% · 1 sport", without the leading "All sports".
export function pickerSummary(presetFields) {
  const fields = isPlainObject(presetFields) ? presetFields : {};
  return [
    has(fields, 'agnostic_min_entry_price') ? bandPart(fields) : '',
    has(fields, 'tp_pct') ? `cash out +${pct(fields.tp_pct, 0)}` : '',
    sportsPart(fields),
  ]
    .filter((part) => part !== '')
    .join(' · ');
}
