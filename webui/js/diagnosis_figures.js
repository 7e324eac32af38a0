// The figures behind the Diagnosis view: the range's closed trades, the
// summary, the verdict, the breakdowns by close reason, by sport and by the
// win chance paid at entry. Pure functions over trade rows; times are Unix
// seconds and a missing pnl counts 0.

import { pct, signedMoney } from './format.js';
import { html } from './html.js';
import { reasonLabel, sportLabel } from './labels.js';
import { pnlOf } from './trade_filter.js';

// [key, pill label], in the order the pills show.
export const DIAGNOSIS_RANGES = Object.freeze([
  ['all', 'All'],
  ['1d', '1D'],
  ['3d', '3D'],
  ['1w', '1W'],
]);

const DAY = 86400;
const RANGE_SECONDS = { '1d': DAY, '3d': 3 * DAY, '1w': 7 * DAY };

// [label, lowest price in the band]; a band runs up to the next one's start.
export const WIN_CHANCE_BANDS = Object.freeze([
  ['Under 80%', -Infinity],
  ['80–85%', 0.8],
  ['85–90%', 0.85],
  ['90–95%', 0.9],
  ['95%+', 0.95],
]);

function closeTime(trade) {
  const ts = trade ? trade.closed_ts : null;
  return typeof ts === 'number' && Number.isFinite(ts) ? ts : null;
}

// The earliest close time the range counts, or null for every trade.
export function rangeStart(range, now) {
  return RANGE_SECONDS[range] !== undefined ? now - RANGE_SECONDS[range] : null;
}

// The trades that have a close time inside the range, in the order given.
export function rangeRows(trades, range, now) {
  const start = rangeStart(range, now);
  return (Array.isArray(trades) ? trades : []).filter((t) => {
    const ts = closeTime(t);
    return ts !== null && (start === null || ts >= start);
  });
}

const isWin = (t) => pnlOf(t) > 0;
const isLoss = (t) => pnlOf(t) < 0;
const sum = (list) => list.reduce((total, t) => total + pnlOf(t), 0);

// Wins over decided trades, 0 when nothing is decided.
function winRateOf(list) {
  const wins = list.filter(isWin).length;
  const decided = wins + list.filter(isLoss).length;
  return decided ? wins / decided : 0;
}

export function summaryOf(rows) {
  const wins = rows.filter(isWin).length;
  const losses = rows.filter(isLoss).length;
  const net = sum(rows);
  return {
    wins,
    losses,
    net,
    winRate: winRateOf(rows),
    perTrade: rows.length ? net / rows.length : 0,
  };
}

export function reasonKey(trade) {
  const reason = trade ? trade.close_reason : null;
  return reason === null || reason === undefined || reason === '' ? 'Unknown' : String(reason);
}

// Groups in the order their first trade occurs: [{key, trades, total}].
function groupBy(list, keyOf) {
  const groups = new Map();
  for (const t of list) {
    const key = keyOf(t);
    if (!groups.has(key)) groups.set(key, { key, trades: [] });
    groups.get(key).trades.push(t);
  }
  return [...groups.values()].map((g) => ({ ...g, total: sum(g.trades) }));
}

// The one-sentence verdict of the rows:
// {kind: 'none'} | {kind: 'all-won', net} |
// {kind: 'drag', winRate, net, reason, count, total, share}.
export function verdictOf(rows) {
  if (rows.length === 0) return { kind: 'none' };
  const losing = rows.filter(isLoss);
  if (losing.length === 0) return { kind: 'all-won', net: sum(rows) };
  // The most negative total; on equal totals the group met first.
  const worst = groupBy(losing, reasonKey).reduce((a, b) => (b.total < a.total ? b : a));
  const { wins, losses, net } = summaryOf(rows);
  return {
    kind: 'drag',
    winRate: wins / Math.max(1, wins + losses),
    net,
    reason: worst.key,
    count: worst.trades.length,
    total: worst.total,
    share: worst.total / sum(losing),
  };
}

export function verdictHtml(verdict) {
  if (verdict.kind === 'none') return 'No closed trades in this range yet.';
  if (verdict.kind === 'all-won') return `Every closed trade in this range was a winner, for ${signedMoney(verdict.net)}.`;
  const drag = html`<b>${reasonLabel(verdict.reason).toLowerCase()}</b>`;
  const trades = `${verdict.count} trade${verdict.count === 1 ? '' : 's'}`;
  const [rate, share] = [pct(verdict.winRate, 1), pct(verdict.share, 0)];
  const [net, total] = [signedMoney(verdict.net), signedMoney(verdict.total)];
  return String(html`Winning ${rate} of decided trades, net ${net}. The biggest drag is ${drag} — ${trades} for
    ${total}, ${share} of all losses.`);
}

// The list's groups by close reason, largest absolute total first (equal
// totals in the order met): [{reason, label, total, count, share}], share
// being the group's part of the list's trades.
export function reasonBreakdown(list) {
  return groupBy(list, reasonKey)
    .sort((a, b) => Math.abs(b.total) - Math.abs(a.total))
    .map((g) => ({
      reason: g.key,
      label: reasonLabel(g.key),
      total: g.total,
      count: g.trades.length,
      share: g.trades.length / list.length,
    }));
}

const tableRow = (g) => ({ label: g.key, trades: g.trades.length, net: g.total, winRate: winRateOf(g.trades) });

// Per sport label of the market: [{label, trades, net, winRate}], highest net first.
export function bySport(rows) {
  return groupBy(rows, (t) => sportLabel(t ? t.market_id : null))
    .map(tableRow)
    .sort((a, b) => b.net - a.net);
}

export function bandOf(entryPrice) {
  const price = Number(entryPrice ?? 0);
  const p = Number.isFinite(price) ? price : 0;
  let label = WIN_CHANCE_BANDS[0][0];
  for (const [bandLabel, lowest] of WIN_CHANCE_BANDS) {
    if (p >= lowest) label = bandLabel;
  }
  return label;
}

// Per win-chance band, in band order, bands without trades left out.
export function byWinChance(rows) {
  const groups = groupBy(rows, (t) => bandOf(t ? t.entry_price : null));
  const order = WIN_CHANCE_BANDS.map(([label]) => label);
  return groups.sort((a, b) => order.indexOf(a.key) - order.indexOf(b.key)).map(tableRow);
}
