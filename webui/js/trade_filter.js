// The Trades view's filters over the closed trades: which rows each keeps
// and their net. Pure functions; a missing pnl counts 0.

import { sumAsShown } from './format.js';

// [key, pill label], in the order the pills show.
export const TRADE_FILTERS = Object.freeze([
  ['all', 'All'],
  ['wins', 'Wins'],
  ['losses', 'Losses'],
  ['sl', 'Stop-loss exits'],
]);

export function pnlOf(trade) {
  const v = Number(trade ? trade.pnl ?? 0 : 0);
  return Number.isFinite(v) ? v : 0;
}

const KEEPS = {
  all: () => true,
  wins: (t) => pnlOf(t) > 0,
  losses: (t) => pnlOf(t) < 0,
  sl: (t) => Boolean(t) && t.close_reason === 'SL',
};

// The trades the filter keeps, in the order given; an unknown key keeps all.
export function filterTrades(trades, filter) {
  const keep = KEEPS[filter] ?? KEEPS.all;
  return (Array.isArray(trades) ? trades : []).filter(keep);
}

// The total of the rows' P&L as the table shows them (each to the cent), so
// that the rows listed add up to it.
export function netOf(trades) {
  return sumAsShown(trades.map(pnlOf));
}
