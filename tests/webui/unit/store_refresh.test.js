// The store's poll and actions against two scripted bots: what a refresh
// keeps, poll errors against action errors, one refresh at a time, and a
// refresh (or an action's follow-up) that belongs to the bot it was sent to.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { Store } from '../../../webui/js/store.js';
import { MemoryStorage } from './memory_storage.js';
import { scriptedServer } from './scripted_server.js';

let live;
let sim;

function scriptBot(server, balance) {
  server.json('/status', { balance, paused: false, dry_run: true });
  server.json('/config', { tp_pct: 0.04 });
  server.json('/trades', [{ closed_ts: 1, pnl: balance }]);
  server.json('/positions', [{ market_id: `M${balance}` }]);
  server.json('/pause', { paused: true });
  server.json('/positions/close-all', { closed_count: 1, failed_count: 0 });
}

// Holds the first request to `path` until release() (later ones are answered
// at once): `arrived` resolves when the bot has it, `closed` when its reply
// has gone or the page gave up on it.
function hold(server, path, value = {}) {
  const signal = () => {
    let resolve;
    const promise = new Promise((r) => {
      resolve = r;
    });
    return { promise, resolve };
  };
  const [arrived, released, closed] = [signal(), signal(), signal()];
  let first = true;
  server.on(path, (req, res) => {
    const answer = () => {
      if (!res.destroyed) res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
    };
    if (!first) {
      answer();
      return;
    }
    first = false;
    res.on('close', closed.resolve);
    arrived.resolve();
    released.promise.then(answer);
  });
  return { arrived: arrived.promise, closed: closed.promise, release: released.resolve };
}

before(async () => {
  [live, sim] = await Promise.all([scriptedServer(), scriptedServer()]);
});
after(() => Promise.all([live.close(), sim.close()]));
// Each test's store has a token of its own: a request of an earlier test that
// reaches a bot late is not counted as this test's.
let token;
let tests = 0;
beforeEach(() => {
  tests += 1;
  token = `t${tests}`;
  scriptBot(live, 1000);
  scriptBot(sim, 50);
  live.log.length = 0;
  sim.log.length = 0;
});

function newStore(mode = 'live') {
  const storage = new MemoryStorage({
    'mw.settings': JSON.stringify({ livePort: new URL(live.url).port, simPort: new URL(sim.url).port, token }),
    'mw.tradingMode': JSON.stringify(mode),
  });
  return new Store({ storage });
}

const ours = (server) => server.log.filter((r) => r.headers.authorization === `Bearer ${token}`);
const count = (server, path) => ours(server).filter((r) => r.path === path).length;

describe('a refresh', () => {
  it('keeps status, configuration, trades and positions, and connects', async () => {
    const store = newStore();
    await store.refresh();
    assert.equal(store.connected, true);
    assert.equal(store.status.balance, 1000);
    assert.deepEqual(store.positions, [{ market_id: 'M1000' }]);
    assert.deepEqual(store.trades, [{ closed_ts: 1, pnl: 1000 }]);
    assert.equal(ours(live).find((r) => r.path === '/trades').query, '?limit=500');
  });

  it('keeps the previous positions and stays connected when only /positions fails', async () => {
    const store = newStore();
    await store.refresh();
    live.json('/positions', { detail: 'busy' }, 500);
    await store.refresh();
    assert.equal(store.connected, true);
    assert.deepEqual(store.positions, [{ market_id: 'M1000' }]);
    assert.equal(store.lastError, null);
  });

  it('marks a failure as a poll error, empties the positions and keeps the rest', async () => {
    const store = newStore();
    await store.refresh();
    live.json('/config', { detail: 'broken' }, 500);
    await store.refresh();
    assert.equal(store.connected, false);
    assert.deepEqual(store.positions, []);
    assert.equal(store.status.balance, 1000);
    assert.deepEqual([store.lastError, store.lastErrorFromPoll], ['HTTP 500 — broken', true]);
    live.json('/config', { tp_pct: 0.04 });
    await store.refresh();
    assert.deepEqual([store.connected, store.lastError], [true, null]);
  });
});

describe('errors of the user\'s own actions', () => {
  it('stay through successful and failed polls; a poll error never replaces one', async () => {
    const store = newStore();
    live.json('/pause', { detail: 'Pause refused' }, 409);
    await assert.rejects(store.pause(), { message: 'HTTP 409 — Pause refused' });
    assert.deepEqual([store.lastError, store.lastErrorFromPoll], ['HTTP 409 — Pause refused', false]);
    await store.refresh();
    assert.equal(store.lastError, 'HTTP 409 — Pause refused');
    live.json('/status', { detail: 'down' }, 503);
    await store.refresh();
    assert.deepEqual([store.lastError, store.lastErrorFromPoll], ['HTTP 409 — Pause refused', false]);
  });

  it('is an action error even when the last error came from a poll', async () => {
    const store = newStore();
    live.json('/status', { detail: 'down' }, 503);
    await store.refresh();
    assert.equal(store.lastErrorFromPoll, true);
    live.json('/pause', { detail: 'no' }, 400);
    await assert.rejects(store.pause());
    assert.deepEqual([store.lastError, store.lastErrorFromPoll], ['HTTP 400 — no', false]);
    await store.refresh();
    assert.equal(store.lastError, 'HTTP 400 — no', 'the next failed poll does not hide it');
  });

  it('run busy, refresh after success and return the reply', async () => {
    const store = newStore();
    const seen = [];
    store.subscribe((s) => seen.push(s.busy));
    const reply = await store.harvest();
    assert.deepEqual(reply, { closed_count: 1, failed_count: 0 });
    assert.deepEqual(
      ours(live).map((r) => `${r.method} ${r.path}`).slice(0, 2),
      ['POST /pause', 'POST /positions/close-all'],
    );
    assert.equal(count(live, '/status'), 1);
    assert.equal(seen[0], true);
    assert.equal(seen.at(-1), false);
    assert.equal(store.busy, false);
  });
});

describe('one refresh at a time', () => {
  it('runs a refresh asked for meanwhile once after the running one; ticks are skipped', async () => {
    const store = newStore();
    const slow = hold(live, '/status', { balance: 1 });
    const first = store.refresh();
    store.start(); // its first tick finds the refresh running
    store.start();
    store.stop();
    const [a, b, c] = [store.refresh(), store.refresh(), store.refresh()];
    assert.equal(a, b);
    assert.equal(b, c);
    await slow.arrived;
    slow.release();
    await Promise.all([first, a]);
    assert.equal(count(live, '/status'), 2);
  });
});

describe('a refresh belongs to the bot it was sent to', () => {
  it('is aborted and dropped when the store switches bots', async () => {
    const store = newStore('paper');
    const slow = hold(sim, '/status', { balance: 50 });
    const seen = [];
    store.subscribe((s) => seen.push([s.mode, s.status && s.status.balance]));
    const pending = store.refresh();
    await slow.arrived;
    store.setMode('live');
    await pending;
    slow.release(); // its reply, if the page still waited for it
    await slow.closed;
    await store.refresh(); // the live bot's, after anything of the slow one
    assert.equal(store.mode, 'live');
    assert.equal(store.status.balance, 1000);
    assert.ok(seen.every(([mode, balance]) => !(mode === 'live' && balance === 50)), JSON.stringify(seen));
  });

  it('is aborted when the address or the token changes', async () => {
    const store = newStore();
    const slow = hold(live, '/status', { balance: 7 });
    const pending = store.refresh();
    await slow.arrived;
    store.saveSettings({ token: 'other' });
    await pending;
    slow.release();
    await slow.closed;
    assert.equal(store.status, null);
    assert.equal(store.lastError, null);
  });

  it('keeps a sent action on its bot and skips its refresh after a switch', async () => {
    const store = newStore('live');
    const slow = hold(live, '/pause', { paused: true });
    const harvest = store.harvest();
    await slow.arrived;
    store.setMode('paper');
    slow.release();
    await harvest; // after its own refresh, had it sent one
    assert.equal(count(live, '/positions/close-all'), 1);
    assert.equal(count(sim, '/positions/close-all'), 0);
    assert.equal(count(live, '/status'), 0, 'no refresh of the bot left behind');
    assert.equal(store.busy, false);
  });
});
