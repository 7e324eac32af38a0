// The Trades view's four filters and their net: a zero-pnl trade is neither
// a win nor a loss, the stop-loss filter wants exactly "SL", and the net is
// the sum of the rows as shown.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { filterTrades, netOf } from '../../../webui/js/trade_filter.js';

const TRADES = [
  { id: 'win', pnl: 1.5, close_reason: 'TP' },
  { id: 'sl', pnl: -2, close_reason: 'SL' },
  { id: 'even', pnl: 0, close_reason: 'SL' },
  { id: 'loss', pnl: -0.5, close_reason: 'AGE' },
  { id: 'no-pnl', close_reason: 'sl' },
  { id: 'manual', pnl: 0.25, close_reason: 'MANUAL_API' },
];

describe('filterTrades and netOf', () => {
  const cases = [
    // [filter, ids kept, net]
    ['all', ['win', 'sl', 'even', 'loss', 'no-pnl', 'manual'], -0.75],
    ['wins', ['win', 'manual'], 1.75],
    ['losses', ['sl', 'loss'], -2.5],
    ['sl', ['sl', 'even'], -2],
    ['unknown', ['win', 'sl', 'even', 'loss', 'no-pnl', 'manual'], -0.75],
  ];
  for (const [filter, ids, net] of cases) {
    it(`${filter} keeps ${ids.join(', ')} for ${net}`, () => {
      const rows = filterTrades(TRADES, filter);
      assert.deepEqual(rows.map((t) => t.id), ids);
      assert.equal(netOf(rows), net);
    });
  }

  it('nets the rows as the table shows them, each to the cent', () => {
    // Each shows +$0.12 or +$0.13 (money rounds as the engine does); unrounded they would add up to $0.76.
    const rows = [{ pnl: 0.125 }, { pnl: 0.126 }, { pnl: 0.125 }, { pnl: 0.384 }];
    assert.equal(netOf(rows), 0.75);
  });

  it('a zero-pnl trade is listed under All only (and Stop-loss exits when its reason is SL)', () => {
    const even = [{ pnl: 0, close_reason: 'TP' }];
    assert.deepEqual(['all', 'wins', 'losses', 'sl'].map((f) => filterTrades(even, f).length), [1, 0, 0, 0]);
  });

  it('reads a missing list as empty', () => assert.deepEqual(filterTrades(null, 'all'), []));
});
