// The page's stored values: JSON text in local storage under "mw." keys.
// Reads never fail (a missing key, unreadable storage or text that is not
// JSON gives the fallback); a failed write is dropped.

export const KEYS = Object.freeze({
  settings: 'mw.settings',
  tradingMode: 'mw.tradingMode',
  savedPresets: 'mw.savedPresets',
  lastAppliedPresetID: 'mw.lastAppliedPresetID',
  equityRange: 'mw.equityRange',
  equityResetDate: 'mw.equityResetDate',
});

// The browser's local storage, or null where there is none (or it refuses access).
export function browserStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(storage, key, fallback) {
  try {
    const text = storage ? storage.getItem(key) : null;
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function writeStored(storage, key, value) {
  try {
    if (storage) storage.setItem(key, JSON.stringify(value));
  } catch {
    // Full or refused storage: the value lives for this page only.
  }
}
