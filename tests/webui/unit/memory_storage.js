// A local-storage stand-in for unit tests: a map, or one that refuses.

export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }

  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }

  setItem(key, value) {
    this.map.set(key, String(value));
  }

  json(key) {
    return JSON.parse(this.map.get(key));
  }
}

// Storage that cannot be read or written (a locked-down browser profile).
export const refusingStorage = {
  getItem() {
    throw new Error('SecurityError');
  },
  setItem() {
    throw new Error('QuotaExceededError');
  },
};
