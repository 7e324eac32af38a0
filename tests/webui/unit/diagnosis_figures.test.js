// The Diagnosis view's figures: the range's rows, the summary, the verdict in
// its three cases, the reason breakdown, sports and win-chance bands.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  bandOf,
  byWinChance,
  bySport,
  rangeRows,
  reasonBreakdown,
  summaryOf,
  verdictHtml,
  verdictOf,
} from '../../../webui/js/diagnosis_figures.js';

const NOW = 1_800_000_000;
const DAY = 86400;

const trade = (pnl, reason, extra = {}) => ({
  market_id: 'KXNBAGAME-26MAR14LALBOS-LAL',
  close_reason: reason,
  pnl,
  entry_price: 0.9,
  closed_ts: NOW - 60,
  ...extra,
});

describe('rangeRows', () => {
  const trades = [
    trade(1, 'TP', { id: 'now' }),
    trade(1, 'TP', { id: 'day', closed_ts: NOW - DAY }),
    trade(1, 'TP', { id: 'day+1', closed_ts: NOW - DAY - 1 }),
    trade(1, 'TP', { id: '3d', closed_ts: NOW - 3 * DAY }),
    trade(1, 'TP', { id: 'week', closed_ts: NOW - 7 * DAY }),
    trade(1, 'TP', { id: 'old', closed_ts: NOW - 30 * DAY }),
    trade(1, 'TP', { id: 'open', closed_ts: null }),
  ];
  const cases = [
    ['all', ['now', 'day', 'day+1', '3d', 'week', 'old']],
    ['1d', ['now', 'day']],
    ['3d', ['now', 'day', 'day+1', '3d']],
    ['1w', ['now', 'day', 'day+1', '3d', 'week']],
  ];
  for (const [range, ids] of cases) {
    it(`${range} keeps ${ids.join(', ')}`, () => {
      assert.deepEqual(rangeRows(trades, range, NOW).map((t) => t.id), ids);
    });
  }
});

describe('summary and verdict', () => {
  it('with no rows: nothing decided, the empty verdict', () => {
    assert.deepEqual(summaryOf([]), { wins: 0, losses: 0, net: 0, winRate: 0, perTrade: 0 });
    assert.equal(verdictHtml(verdictOf([])), 'No closed trades in this range yet.');
  });

  it('three winners and one trade at exactly 0: every trade a winner, 100.0%', () => {
    const rows = [trade(1, 'TP'), trade(2, 'SETTLE_WIN'), trade(0.5, 'TP'), trade(0, 'MANUAL_API')];
    const s = summaryOf(rows);
    assert.deepEqual([s.wins, s.losses, s.net, s.winRate, s.perTrade], [3, 0, 3.5, 1, 0.875]);
    assert.equal(verdictHtml(verdictOf(rows)), 'Every closed trade in this range was a winner, for +$3.50.');
    assert.deepEqual(reasonBreakdown(rows.filter((t) => t.pnl < 0)), []);
  });

  it('−5 in two SL trades and −1 in one AGE trade: the biggest drag is stop loss', () => {
    const rows = [trade(-2, 'SL'), trade(-1, 'AGE'), trade(-3, 'SL'), trade(4, 'TP')];
    assert.equal(
      verdictHtml(verdictOf(rows)),
      'Winning 25.0% of decided trades, net -$2.00. The biggest drag is <b>stop loss</b> — 2 trades for -$5.00, 83% of all losses.',
    );
  });

  it('one trade in the worst group, equal totals going to the group met first', () => {
    const rows = [trade(-1, 'AGE'), trade(-1, 'SL')];
    assert.equal(
      verdictHtml(verdictOf(rows)),
      'Winning 0.0% of decided trades, net -$2.00. The biggest drag is <b>held too long</b> — 1 trade for -$1.00, 50% of all losses.',
    );
  });

  it('a losing trade without a reason is grouped as Unknown; raw codes are escaped', () => {
    const unknown = [trade(-1, ''), trade(-1, null), trade(-0.5, 'SL')];
    assert.match(verdictHtml(verdictOf(unknown)), /<b>unknown<\/b> — 2 trades for -\$2\.00, 80% of all losses\.$/);
    assert.deepEqual(reasonBreakdown(unknown).map((g) => [g.label, g.count]), [['Unknown', 2], ['Stop loss', 1]]);
    const markup = [trade(-1, '<img src=x>')];
    assert.match(verdictHtml(verdictOf(markup)), /<b>&lt;img src=x&gt;<\/b>/);
  });
});

describe('reasonBreakdown', () => {
  it('orders by absolute total (ties in the order met), with count shares', () => {
    const wins = [trade(1, 'TP'), trade(3, 'SETTLE_WIN'), trade(1, 'TP'), trade(0.5, 'RELEASE'), trade(1.5, 'AGE')];
    assert.deepEqual(
      reasonBreakdown(wins).map((g) => [g.label, g.total, g.count, g.share]),
      [
        ['Won at settlement', 3, 1, 0.2],
        ['Take profit', 2, 2, 0.4],
        ['Held too long', 1.5, 1, 0.2],
        ['Released', 0.5, 1, 0.2],
      ],
    );
    const losses = [trade(-1, 'SL'), trade(-4, 'SETTLE_LOSS'), trade(-1, 'MANUAL_API')];
    assert.deepEqual(reasonBreakdown(losses).map((g) => g.label), ['Lost at settlement', 'Stop loss', 'MANUAL_API']);
  });
});

describe('by sport and by win chance', () => {
  it('groups by sport label, highest net first, win rate over decided trades', () => {
    const rows = [
      trade(-1, 'SL', { market_id: 'KXNHLGAME-26MAR14BOSNYR-BOS' }),
      trade(2, 'TP', { market_id: 'KXNBAGAME-26MAR14LALBOS-LAL' }),
      trade(0, 'TP', { market_id: 'KXNBAGAME-26MAR15LALBOS-BOS' }),
      trade(1, 'TP', { market_id: 'KXNHLGAME-26MAR15BOSNYR-NYR' }),
      trade(1, 'TP', { market_id: 'KXATPMATCH-26MAR15SINALC-SIN' }),
    ];
    assert.deepEqual(bySport(rows), [
      { label: 'NBA', trades: 2, net: 2, winRate: 1 },
      { label: 'TENNIS', trades: 1, net: 1, winRate: 1 },
      { label: 'NHL', trades: 2, net: 0, winRate: 0.5 },
    ]);
  });

  it('puts 0.85 in 85–90%, 0.95 in 95%+ and a missing price under 80%', () => {
    const cases = [[0.85, '85–90%'], [0.95, '95%+'], [undefined, 'Under 80%'], [null, 'Under 80%'], [0.7999, 'Under 80%'],
      [0.8, '80–85%'], [0.9, '90–95%'], [0.9499, '90–95%'], [1, '95%+']];
    for (const [price, band] of cases) assert.equal(bandOf(price), band, String(price));
  });

  it('keeps band order and leaves out empty bands', () => {
    const rows = [
      trade(1, 'TP', { entry_price: 0.96 }),
      trade(-1, 'SL', { entry_price: undefined }),
      trade(2, 'TP', { entry_price: 0.86 }),
      trade(-1, 'SL', { entry_price: 0.87 }),
    ];
    assert.deepEqual(byWinChance(rows), [
      { label: 'Under 80%', trades: 1, net: -1, winRate: 0 },
      { label: '85–90%', trades: 2, net: 1, winRate: 0.5 },
      { label: '95%+', trades: 1, net: 1, winRate: 1 },
    ]);
  });
});
