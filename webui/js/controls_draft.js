// The Controls view's draft: the values staged since the last Apply, with
// the saved preset that filled it as one marker entry. Nothing here talks to
// the engine; Apply sends the draft as one PATCH /config.

import { DRAFT_PRESET_MARKER } from './active_preset.js';
import { overrideTarget } from './controls_table.js';

const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isMissing = (v) => v === undefined || v === null;
const copyOf = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export class Draft {
  constructor() {
    this.entries = {};
    // Counts bot switches: an Apply that ends after one leaves the new draft alone.
    this.epoch = 0;
  }

  get size() {
    return Object.keys(this.entries).length;
  }

  has(key) {
    return has(this.entries, key);
  }

  // The staged value, else the configuration's, else the fallback.
  effective(config, key, fallback) {
    if (this.has(key)) return this.entries[key];
    if (isPlainObject(config) && !isMissing(config[key])) return config[key];
    return fallback;
  }

  // The effective value of a per-sport key: its entry in the effective map,
  // else the fallback.
  effectiveOverride(config, key, fallback) {
    const target = overrideTarget(key);
    if (!target) return this.effective(config, key, fallback);
    const map = this.effective(config, target.field, {});
    return isPlainObject(map) && !isMissing(map[target.category]) ? map[target.category] : fallback;
  }

  // The draft fields that staging `value` under `key` sets: a per-sport key
  // stages its whole map (every existing entry kept), any other key itself.
  fieldsFor(config, key, value) {
    const target = overrideTarget(key);
    if (!target) return { [key]: copyOf(value) };
    const current = this.effective(config, target.field, {});
    const map = isPlainObject(current) ? copyOf(current) : {};
    map[target.category] = value;
    return { [target.field]: map };
  }

  stage(config, key, value) {
    Object.assign(this.entries, this.fieldsFor(config, key, value));
  }

  // A preset tap: the draft becomes its fields (and the saved preset's marker).
  load(fields, savedPresetId = null) {
    this.entries = copyOf(fields) ?? {};
    if (savedPresetId !== null) this.entries[DRAFT_PRESET_MARKER] = savedPresetId;
  }

  clear() {
    this.entries = {};
  }

  // Empties the draft for another bot.
  reset() {
    this.entries = {};
    this.epoch += 1;
  }

  // What Apply sends: the entries without the marker, and the marker.
  toSend() {
    const fields = copyOf(this.entries);
    const marker = typeof fields[DRAFT_PRESET_MARKER] === 'string' ? fields[DRAFT_PRESET_MARKER] : null;
    delete fields[DRAFT_PRESET_MARKER];
    return { fields, marker };
  }

  // After a successful Apply: drops what was sent; anything staged while it
  // was on its way stays.
  settle({ fields, marker }) {
    for (const [key, value] of Object.entries(fields)) {
      if (this.has(key) && JSON.stringify(this.entries[key]) === JSON.stringify(value)) delete this.entries[key];
    }
    if (marker !== null && this.entries[DRAFT_PRESET_MARKER] === marker) delete this.entries[DRAFT_PRESET_MARKER];
  }
}
