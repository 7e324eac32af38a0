// The store's stored values and addresses: defaults, the settings overlay,
// the host reduction and the server's paths.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { DEFAULT_SETTINGS, Store } from '../../../webui/js/store.js';
import { MemoryStorage, refusingStorage } from './memory_storage.js';

// A store over storage holding `entries` as JSON text (`raw`: as given).
function storeWith(entries, { raw = false } = {}) {
  const storage = new MemoryStorage(
    Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, raw ? v : JSON.stringify(v)])),
  );
  return { store: new Store({ storage }), storage };
}

describe('stored values', () => {
  it('lays a stored record holding only a token over every default', () => {
    const { store } = storeWith({ 'mw.settings': { token: 'abc' } });
    assert.deepEqual(store.settings, { ...DEFAULT_SETTINGS, token: 'abc' });
    assert.equal(store.baseUrl(), 'http://127.0.0.1:8787');
    assert.equal(store.api.token, 'abc');
  });

  const fallbacks = [
    ['missing keys', {}, false],
    ['text that is not JSON', { 'mw.settings': '{oops', 'mw.tradingMode': 'paper', 'mw.savedPresets': '[',
      'mw.lastAppliedPresetID': 'p1', 'mw.equityRange': '1d', 'mw.equityResetDate': 'soon' }, true],
    ['values of the wrong kind', { 'mw.settings': [1, 2], 'mw.tradingMode': 7, 'mw.savedPresets': { a: 1 },
      'mw.lastAppliedPresetID': 5, 'mw.equityRange': 'week', 'mw.equityResetDate': 'soon' }, false],
  ];
  for (const [label, entries, raw] of fallbacks) {
    it(`gives the defaults for ${label}`, () => {
      const { store } = storeWith(entries, { raw });
      assert.deepEqual(store.settings, DEFAULT_SETTINGS);
      assert.equal(store.mode, 'live');
      assert.deepEqual(store.savedPresets, []);
      assert.equal(store.lastAppliedPresetID, null);
      assert.equal(store.equityRange, 'all');
      assert.equal(store.equityResetDate, null);
    });
  }

  it('reads and writes nothing, and fails nowhere, when the storage refuses', () => {
    const store = new Store({ storage: refusingStorage });
    assert.deepEqual(store.settings, DEFAULT_SETTINGS);
    store.saveSettings({ token: 't' });
    store.setEquityRange('1d');
    store.stop();
    assert.equal(store.settings.token, 't');
    assert.equal(store.equityRange, '1d');
  });

  it('writes the settings whole and the mode on their keys', () => {
    const { store, storage } = storeWith({});
    store.saveSettings({ host: '10.0.0.2', simPort: 9100 });
    assert.deepEqual(storage.json('mw.settings'), { ...DEFAULT_SETTINGS, host: '10.0.0.2', simPort: 9100 });
    store.setMode('paper');
    store.stop();
    assert.equal(storage.json('mw.tradingMode'), 'paper');
  });

  it('stores the reset moment with the "reset" range', () => {
    const storage = new MemoryStorage();
    const store = new Store({ storage, now: () => 1_700_000_000_500 });
    store.setEquityRange('reset');
    assert.equal(storage.json('mw.equityRange'), 'reset');
    assert.equal(storage.json('mw.equityResetDate'), 1_700_000_000.5);
  });
});

describe('addresses', () => {
  const cases = [
    // [settings patch, mode, base address, token]
    [{ host: 'https://10.1.2.3:9999', livePort: 8787 }, 'live', 'http://10.1.2.3:8787', ''],
    [{ host: 'http://bots.local', simPort: 8800 }, 'paper', 'http://bots.local:8800', ''],
    [{ host: '', token: 'tok' }, 'paper', 'http://127.0.0.1:8788', 'tok'],
    [{ remote: { url: 'https://srv.example/', token: 'rt' }, token: 'local' }, 'live', 'https://srv.example/live', 'rt'],
    [{ remote: { url: 'https://srv.example//', token: 'rt' } }, 'paper', 'https://srv.example/paper', 'rt'],
    [{ remote: { url: '', token: 'rt' }, token: 'local' }, 'live', 'http://127.0.0.1:8787', 'local'],
  ];
  for (const [patch, mode, base, token] of cases) {
    it(`${JSON.stringify(patch)} on ${mode} → ${base}`, () => {
      const { store } = storeWith({ 'mw.tradingMode': mode });
      store.saveSettings(patch);
      assert.equal(store.baseUrl(), base);
      assert.equal(store.currentToken(), token);
      assert.equal(store.api.baseUrl, base);
      assert.equal(store.api.token, token);
    });
  }

  it('gives the other bot the same host with the other port, or the server\'s other path', () => {
    const { store } = storeWith({ 'mw.settings': { host: '10.0.0.9', livePort: 1111, simPort: 2222, token: 'k' } });
    assert.equal(store.otherApi().baseUrl, 'http://10.0.0.9:2222');
    assert.equal(store.otherApi().token, 'k');
    store.saveSettings({ remote: { url: 'https://srv.example/', token: 'rt' } });
    assert.equal(store.otherApi().baseUrl, 'https://srv.example/paper');
    assert.equal(store.otherApi().token, 'rt');
    assert.equal(store.isRemote, true);
  });
});

describe('derived flags', () => {
  const cases = [
    // [mode, status, isPaper, liveNeedsCredentials, isTradingDown, isAwaitingStrategy]
    ['paper', null, true, false, false, false],
    ['live', null, false, false, false, false],
    ['live', { dry_run: true, trading_healthy: false }, true, true, false, false],
    ['live', { dry_run: false, trading_healthy: false, awaiting_strategy: true }, false, false, true, true],
    ['live', { dry_run: 'no', trading_healthy: true }, false, false, false, false],
    ['paper', { dry_run: true, trading_healthy: false }, true, false, false, false],
  ];
  for (const [mode, status, paper, needsKey, down, awaiting] of cases) {
    it(`${mode} with ${JSON.stringify(status)}`, () => {
      const { store } = storeWith({ 'mw.tradingMode': mode });
      store.status = status;
      assert.deepEqual(
        [store.isSimBot, store.isPaper, store.liveNeedsCredentials, store.isTradingDown, store.isAwaitingStrategy],
        [mode === 'paper', paper, needsKey, down, awaiting],
      );
    });
  }
});
