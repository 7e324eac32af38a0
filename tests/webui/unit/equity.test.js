// The equity window: cut-off per range and bot, window trades, statistics
// and the curve's points.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { Store } from '../../../webui/js/store.js';
import { MemoryStorage } from './memory_storage.js';

const NOW = 1_800_000_000; // seconds

function storeAt({ mode = 'live', range = 'all', resetDate = null, status = null, trades = [], positions = [] }) {
  const storage = new MemoryStorage({
    'mw.tradingMode': JSON.stringify(mode),
    'mw.equityRange': JSON.stringify(range),
    'mw.equityResetDate': JSON.stringify(resetDate),
  });
  const store = new Store({ storage, now: () => NOW * 1000 });
  Object.assign(store, { status, trades, positions });
  return store;
}

const trade = (closedAgo, pnl) => ({ closed_ts: NOW - closedAgo, pnl });

describe('cut-off', () => {
  const cases = [
    // [label, store options, cut-off]
    ['1d', { range: '1d' }, NOW - 86400],
    ['3d', { range: '3d' }, NOW - 259200],
    ['1w', { range: '1w' }, NOW - 604800],
    ['reset', { range: 'reset', resetDate: NOW - 42.5 }, NOW - 42.5],
    ['reset never chosen', { range: 'reset' }, null],
    ['all, live bot trading for real', { status: { dry_run: false, uptime_seconds: 3600 } }, NOW - 3600],
    ['all, live bot without credentials', { status: { dry_run: true, uptime_seconds: 3600 } }, null],
    ['all, simulation bot', { mode: 'paper', status: { dry_run: true, uptime_seconds: 3600 } }, null],
    ['all, live bot without uptime', { status: { dry_run: false, uptime_seconds: 0 } }, null],
  ];
  for (const [label, options, cutoff] of cases) {
    it(label, () => assert.equal(storeAt(options).equityCutoff(), cutoff));
  }

  it('counts only the last hour of a live bot that trades for real, everything elsewhere', () => {
    const trades = [trade(7200, 5), trade(1800, 2), trade(60, -1)];
    const live = storeAt({ status: { dry_run: false, uptime_seconds: 3600 }, trades });
    assert.equal(live.tradeStats().count, 2);
    const sim = storeAt({ mode: 'paper', status: { dry_run: true, uptime_seconds: 3600 }, trades });
    assert.equal(sim.tradeStats().count, 3);
  });
});

describe('window trades and statistics', () => {
  it('keeps closed trades at or after the cut-off, oldest first', () => {
    const store = storeAt({
      range: '1d',
      trades: [trade(10, 1), { pnl: 9 }, trade(86400, 2), trade(86401, 3), trade(500, 4), { closed_ts: null, pnl: 1 }],
    });
    assert.deepEqual(store.windowTrades().map((t) => t.pnl), [2, 4, 1]);
  });

  it('counts a zero trade in count only; with only such trades the win rate is 0', () => {
    const store = storeAt({ trades: [trade(30, 0), trade(20, 0)] });
    assert.deepEqual(store.tradeStats(), { count: 2, wins: 0, losses: 0, realized: 0, winRate: 0, perTrade: 0 });
  });

  it('sums profit with a missing pnl as 0', () => {
    const store = storeAt({ trades: [trade(30, 3), trade(20, -1), { closed_ts: NOW - 10 }] });
    assert.deepEqual(store.tradeStats(), { count: 3, wins: 1, losses: 1, realized: 2, winRate: 0.5, perTrade: 2 / 3 });
  });

  it('gives zeros without trades', () => {
    assert.deepEqual(storeAt({}).tradeStats(), { count: 0, wins: 0, losses: 0, realized: 0, winRate: 0, perTrade: 0 });
  });
});

describe('equity points', () => {
  it('starts at the cut-off with 0 and runs the sum through each close', () => {
    const store = storeAt({ range: '1d', trades: [trade(100, 2), trade(50, -0.5)] });
    assert.deepEqual(store.equityPoints(), [
      { t: NOW - 86400, v: 0, live: false },
      { t: NOW - 100, v: 2, live: false },
      { t: NOW - 50, v: 1.5, live: false },
    ]);
  });

  it('starts at the first close without a cut-off and ends live with the open positions', () => {
    const store = storeAt({
      mode: 'paper',
      trades: [trade(100, 1)],
      positions: [{ unrealized_pnl: 0.25 }, { unrealized_pnl: -0.75 }, {}],
    });
    assert.deepEqual(store.equityPoints(), [
      { t: NOW - 100, v: 0, live: false },
      { t: NOW - 100, v: 1, live: false },
      { t: NOW, v: 0.5, live: true },
    ]);
  });

  it('is empty without window trades, even with open positions', () => {
    assert.deepEqual(storeAt({ positions: [{ unrealized_pnl: 1 }] }).equityPoints(), []);
  });
});
