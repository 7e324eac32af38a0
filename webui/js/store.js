// The page's single source of truth: connection settings, the selected bot
// and its client, the poll, the last error, the user's actions, the preset
// library and the equity window. Screens subscribe and re-paint on change.
//
// A refresh belongs to the bot it was sent to: when the store points at
// another bot (mode, address or token) it is aborted and its outcome
// dropped. One refresh runs at a time; a tick that finds one running is
// skipped, and a refresh asked for meanwhile runs once after it.

import {
  baseUrlFor,
  isRemoteSettings,
  otherMode,
  remoteBaseFor,
  tokenFor,
} from './addresses.js';
import { Api } from './api.js';
import { inShell } from './bridge.js';
import {
  EQUITY_RANGES,
  equityCutoff,
  equityPoints,
  tradeStats,
  windowTrades,
} from './equity.js';
import { withPresetSaved } from './presets.js';
import { KEYS, browserStorage, readStored, writeStored } from './storage.js';

export const DEFAULT_SETTINGS = Object.freeze({
  host: '127.0.0.1',
  livePort: 8787,
  simPort: 8788,
  token: '',
  refreshSeconds: 5,
  remote: null,
});

const TRADES_LIMIT = 500;

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function messageOf(e) {
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function loadSettings(storage) {
  const stored = readStored(storage, KEYS.settings, null);
  return { ...DEFAULT_SETTINGS, ...(isPlainObject(stored) ? stored : {}) };
}

function loadMode(storage) {
  const stored = readStored(storage, KEYS.tradingMode, 'live');
  return stored === 'paper' ? 'paper' : 'live';
}

export class Store {
  // storage: a local-storage object (null: nothing is kept); now: the clock
  // in milliseconds; portsFromShell: the desktop shell owns the local engines,
  // so their ports are only those it reports (none until it does): an engine
  // picks a free port at every start, and a port kept from before may belong
  // to any process now.
  constructor({ storage = browserStorage(), now = () => Date.now(), portsFromShell = false } = {}) {
    this._storage = storage;
    this._now = now;

    this.settings = loadSettings(storage);
    if (portsFromShell) this.settings = { ...this.settings, livePort: null, simPort: null };
    this.mode = loadMode(storage);
    const presets = readStored(storage, KEYS.savedPresets, []);
    this.savedPresets = Array.isArray(presets) ? presets : [];
    const lastId = readStored(storage, KEYS.lastAppliedPresetID, null);
    this.lastAppliedPresetID = typeof lastId === 'string' ? lastId : null;
    const range = readStored(storage, KEYS.equityRange, 'all');
    this.equityRange = EQUITY_RANGES.includes(range) ? range : 'all';
    const reset = readStored(storage, KEYS.equityResetDate, null);
    this.equityResetDate = typeof reset === 'number' && Number.isFinite(reset) ? reset : null;

    this.status = null;
    this.config = null;
    this.positions = [];
    this.trades = [];
    this.connected = false;
    this.lastError = null;
    this.lastErrorFromPoll = false;
    this.busy = false;

    this.listeners = new Set();
    this.timer = null;

    this.api = new Api();
    this._target = '';
    this._generation = 0; // bumps whenever the store points at another bot
    this._flight = null; // the running refresh: {generation, abort, done}
    this._followUp = null; // the refresh queued behind it
    this._retarget();
  }

  // ---- addresses and clients ----

  get isRemote() {
    return isRemoteSettings(this.settings);
  }

  currentToken() {
    return tokenFor(this.settings);
  }

  remoteBase(mode) {
    return remoteBaseFor(this.settings, mode);
  }

  baseUrl() {
    return baseUrlFor(this.settings, this.mode);
  }

  // A client for the bot that is not selected.
  otherApi() {
    return new Api(baseUrlFor(this.settings, otherMode(this.mode)), this.currentToken());
  }

  // Points the client at the selected bot; a change of bot aborts the
  // running refresh and drops whatever it would have brought.
  _retarget() {
    this.api.baseUrl = this.baseUrl();
    this.api.token = this.currentToken();
    const target = JSON.stringify([this.mode, this.api.baseUrl, this.api.token]);
    if (target === this._target) return;
    this._target = target;
    this._generation += 1;
    if (this._flight) this._flight.abort.abort();
    this._flight = null;
    this._followUp = null;
  }

  // Changes whenever the store points at another bot (mode, address or
  // token): what was sent before belongs to the bot of its generation.
  get generation() {
    return this._generation;
  }

  // ---- derived flags ----

  get isSimBot() {
    return this.mode === 'paper';
  }

  get isPaper() {
    if (this.isSimBot) return true;
    return Boolean(this.status && typeof this.status.dry_run === 'boolean' && this.status.dry_run);
  }

  get liveNeedsCredentials() {
    return this.mode === 'live' && Boolean(this.status) && this.status.dry_run === true;
  }

  get isTradingDown() {
    return Boolean(this.status) && !this.isPaper && this.status.trading_healthy === false;
  }

  get isAwaitingStrategy() {
    return Boolean(this.status) && this.status.awaiting_strategy === true;
  }

  // ---- change notification ----

  subscribe(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // A listener that throws is reported without keeping the others from running.
  emit() {
    for (const fn of [...this.listeners]) {
      try {
        fn(this);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }

  // ---- settings and mode ----

  saveSettings(patch) {
    this.settings = { ...this.settings, ...patch };
    writeStored(this._storage, KEYS.settings, this.settings);
    this._retarget();
  }

  setMode(mode) {
    if (mode === this.mode) return;
    this.mode = mode;
    writeStored(this._storage, KEYS.tradingMode, mode);
    this.status = null;
    this.config = null;
    this.positions = [];
    this.trades = [];
    this.connected = false;
    this.lastError = null;
    this.lastErrorFromPoll = false;
    this._retarget();
    this.emit();
    this.refresh();
  }

  // ---- poll ----

  // Refreshes at once (unless one runs), then every refreshSeconds. A running
  // poll's timer is replaced.
  start() {
    this.stop();
    const seconds = Number(this.settings.refreshSeconds) || 5;
    this._tick();
    this.timer = setInterval(() => this._tick(), seconds * 1000);
  }

  stop() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  _tick() {
    if (!this._flight) this._launchRefresh();
  }

  // Resolves when a refresh that started after this call has ended; never fails.
  refresh() {
    const flight = this._flight;
    if (!flight) return this._launchRefresh();
    if (!this._followUp) {
      const followUp = flight.done.then(() => {
        if (this._followUp === followUp) this._followUp = null;
        // A new bot's refresh was started when the store moved on.
        if (flight.generation !== this._generation) return undefined;
        return this._flight ? this._flight.done : this._launchRefresh();
      });
      this._followUp = followUp;
    }
    return this._followUp;
  }

  _launchRefresh() {
    const flight = { generation: this._generation, abort: new AbortController(), done: null };
    flight.done = this._runRefresh(flight).finally(() => {
      if (this._flight === flight) this._flight = null;
    });
    this._flight = flight;
    return flight.done;
  }

  async _runRefresh(flight) {
    const api = new Api(this.api.baseUrl, this.api.token);
    const signal = flight.abort.signal;
    const current = () => flight.generation === this._generation && !signal.aborted;
    try {
      const [status, config, trades] = await Promise.all([
        api.status({ signal }),
        api.config({ signal }),
        api.trades(TRADES_LIMIT, { signal }),
      ]).catch((e) => {
        flight.abort.abort(); // the other reads are of no use now
        throw e;
      });
      if (!current()) return;
      this.status = status;
      this.config = config;
      this.trades = Array.isArray(trades) ? trades : [];
      try {
        const positions = await api.positions({ signal });
        if (!current()) return;
        this.positions = Array.isArray(positions) ? positions : [];
      } catch {
        if (!current()) return;
        // One failed read keeps the previous positions and is not an error.
      }
      this.connected = true;
      if (this.lastErrorFromPoll) {
        this.lastError = null;
        this.lastErrorFromPoll = false;
      }
    } catch (e) {
      if (flight.generation !== this._generation) return;
      this.connected = false;
      this.positions = [];
      // A failed poll never replaces the error of the user's own action.
      if (this.lastError === null || this.lastErrorFromPoll) {
        this.lastError = messageOf(e);
        this.lastErrorFromPoll = true;
      }
    }
    if (flight.generation === this._generation) this.emit();
  }

  // ---- errors ----

  clearError() {
    this.lastError = null;
    this.lastErrorFromPoll = false;
    this.emit();
  }

  setActionError(e) {
    this.lastError = messageOf(e);
    this.lastErrorFromPoll = false;
    this.emit();
  }

  // Records a poll-origin error without notifying: the next poll decides
  // what is painted.
  setPollError(message) {
    this.lastError = message;
    this.lastErrorFromPoll = true;
  }

  // ---- actions ----

  // Runs one action against the bot selected now (a later switch does not
  // redirect it), then refreshes that bot unless the store has moved on.
  async act(run) {
    const generation = this._generation;
    const api = new Api(this.api.baseUrl, this.api.token);
    this.busy = true;
    this.emit();
    try {
      const reply = await run(api);
      if (generation === this._generation) await this.refresh();
      return reply;
    } catch (e) {
      this.lastError = messageOf(e);
      this.lastErrorFromPoll = false;
      this.emit();
      throw e;
    } finally {
      this.busy = false;
      this.emit();
    }
  }

  pause() {
    return this.act((api) => api.pause());
  }

  resume() {
    return this.act((api) => api.resume());
  }

  patch(fields) {
    return this.act((api) => api.patchConfig(fields));
  }

  closePosition(id) {
    return this.act((api) => api.closePosition(id));
  }

  // Pauses, then sells everything; it never resumes.
  harvest() {
    return this.act(async (api) => {
      await api.pause();
      return api.closeAll();
    });
  }

  rebaseBankroll() {
    const balance = Number(this.status && this.status.balance) || 0;
    return this.patch({
      starting_balance: balance,
      harvest_target: balance,
      harvest_threshold: 1.05 * balance,
    });
  }

  addPaperFunds(amount) {
    return this.act((api) => api.deposit(amount));
  }

  // ---- presets ----

  savePreset(name) {
    const trimmed = typeof name === 'string' ? name.trim() : '';
    if (!trimmed || !isPlainObject(this.config)) return;
    const { library, saved } = withPresetSaved(this.savedPresets, trimmed, this.config);
    this.savedPresets = library;
    writeStored(this._storage, KEYS.savedPresets, library);
    this.lastAppliedPresetID = saved.id;
    writeStored(this._storage, KEYS.lastAppliedPresetID, saved.id);
    this.emit();
  }

  deletePreset(id) {
    this.savedPresets = this.savedPresets.filter((p) => !p || p.id !== id);
    writeStored(this._storage, KEYS.savedPresets, this.savedPresets);
    if (this.lastAppliedPresetID === id) {
      this.lastAppliedPresetID = null;
      writeStored(this._storage, KEYS.lastAppliedPresetID, null);
    }
    this.emit();
  }

  markPresetApplied(id) {
    this.lastAppliedPresetID = id;
    writeStored(this._storage, KEYS.lastAppliedPresetID, id);
  }

  // ---- equity window ----

  setEquityRange(range) {
    this.equityRange = range;
    writeStored(this._storage, KEYS.equityRange, range);
    if (range === 'reset') {
      this.equityResetDate = this._now() / 1000;
      writeStored(this._storage, KEYS.equityResetDate, this.equityResetDate);
    }
    this.emit();
  }

  equityCutoff() {
    const uptime = Number(this.status && this.status.uptime_seconds) || 0;
    return equityCutoff({
      range: this.equityRange,
      resetDate: this.equityResetDate,
      liveHistorySeconds: this.isPaper ? 0 : uptime,
      now: this._now() / 1000,
    });
  }

  windowTrades() {
    return windowTrades(this.trades, this.equityCutoff());
  }

  tradeStats() {
    return tradeStats(this.windowTrades());
  }

  equityPoints() {
    return equityPoints(this.windowTrades(), this.equityCutoff(), this.positions, this._now() / 1000);
  }
}

export const store = new Store({ portsFromShell: inShell() });
