// The Trades view: the closed trades the store holds (up to 500, newest
// first) through one of four filters, with their net. The filter is kept for
// the page's life, across bot switches.
//
// Every outside string is escaped before it enters the markup.

import { cls, escapeHtml, pct, shortDate, signedMoney } from '../format.js';
import { marketNameHtml, reasonLabel, sportLabel } from '../labels.js';
import { store } from '../store.js';
import { TRADE_FILTERS, filterTrades, netOf, pnlOf } from '../trade_filter.js';

export const EMPTY_TEXT = 'No trades match this filter.';

let filter = 'all';

export function tradesFilter() {
  return filter;
}

const present = (v) => v !== null && v !== undefined;

function headHtml(rows) {
  const pills = TRADE_FILTERS.map(
    ([key, label]) =>
      `<button class="pill${key === filter ? ' active' : ''}" type="button" data-trade-filter="${key}">${label}</button>`,
  ).join('');
  const net = netOf(rows);
  return (
    `<div class="chart-head"><div class="range-pills">${pills}</div>` +
    `<div class="trades-net"><span class="${cls(net)}">${signedMoney(net)}</span>` +
    `<span class="small-muted"> · ${rows.length} trades</span></div></div>`
  );
}

function rowHtml(t) {
  const side = String(t.side ?? '');
  const pnl = pnlOf(t);
  return (
    '<tr>' +
    `<td><span class="tag">${escapeHtml(sportLabel(t.market_id))}</span></td>` +
    `<td class="name" title="${escapeHtml(t.question)}">${marketNameHtml(t)}</td>` +
    `<td><span class="tag ${side === 'YES' ? 'yes' : 'no'}">${escapeHtml(side)}</span></td>` +
    `<td class="num">${pct(t.entry_price, 0)}</td>` +
    `<td class="num">${present(t.close_price) ? pct(t.close_price, 0) : '—'}</td>` +
    `<td class="secondary">${escapeHtml(reasonLabel(t.close_reason))}</td>` +
    `<td class="num ${cls(pnl)}">${signedMoney(pnl)}</td>` +
    `<td class="num muted">${present(t.closed_ts) ? escapeHtml(shortDate(t.closed_ts)) : '—'}</td>` +
    '</tr>'
  );
}

function tableHtml(rows) {
  return (
    '<div class="tbl-wrap"><table class="tbl"><thead><tr>' +
    '<th>Sport</th><th>Market</th><th>Side</th><th class="num">Entry</th><th class="num">Exit</th>' +
    '<th>Reason</th><th class="num">P&amp;L</th><th class="num">Closed</th>' +
    `</tr></thead><tbody>${rows.map(rowHtml).join('')}</tbody></table></div>`
  );
}

export function renderTrades(el) {
  const rows = filterTrades(store.trades, filter);
  el.innerHTML =
    `<div class="card">${headHtml(rows)}` +
    `${rows.length ? tableHtml(rows) : `<div class="empty">${EMPTY_TEXT}</div>`}</div>`;
  for (const pill of el.querySelectorAll('[data-trade-filter]')) {
    pill.addEventListener('click', () => {
      filter = pill.dataset.tradeFilter;
      renderTrades(el);
    });
  }
}
