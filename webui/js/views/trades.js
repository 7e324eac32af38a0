// The Trades view: the closed trades the store holds (up to 500, newest
// first) through one of four filters, with their net. The filter is kept for
// the page's life, across bot switches.
//
// Its markup is built with html (every outside value escaped) from the
// shared pieces of markup.js.

import { cls, pct, shortDate, signedMoney } from '../format.js';
import { html } from '../html.js';
import { reasonLabel, sportLabel } from '../labels.js';
import { cell, empty, marketCell, pills, sideTag, signedCell, table, tag } from '../markup.js';
import { store } from '../store.js';
import { TRADE_FILTERS, filterTrades, netOf, pnlOf } from '../trade_filter.js';

export const EMPTY_TEXT = 'No trades match this filter.';

let filter = 'all';

const present = (v) => v !== null && v !== undefined;

function headHtml(rows) {
  const net = netOf(rows);
  return html`<div class="chart-head">
    ${pills(TRADE_FILTERS, filter, 'trade-filter')}
    <div class="trades-net">
      <span class="${cls(net)}">${signedMoney(net)}</span><span class="small-muted"> · ${rows.length} trades</span>
    </div>
  </div>`;
}

function rowHtml(t) {
  return html`<tr>${[
    cell(tag(sportLabel(t.market_id))),
    marketCell(t, { sport: false }),
    cell(sideTag(String(t.side ?? ''))),
    cell(pct(t.entry_price, 0), 'num'),
    cell(present(t.close_price) ? pct(t.close_price, 0) : '—', 'num'),
    cell(reasonLabel(t.close_reason), 'secondary'),
    signedCell(pnlOf(t)),
    cell(present(t.closed_ts) ? shortDate(t.closed_ts) : '—', 'num muted'),
  ]}</tr>`;
}

const HEADINGS = Object.freeze([
  'Sport', 'Market', 'Side', ['Entry', 'num'], ['Exit', 'num'], 'Reason', ['P&L', 'num'], ['Closed', 'num'],
]);

export function renderTrades(el) {
  const rows = filterTrades(store.trades, filter);
  el.innerHTML = html`<div class="card">
    ${headHtml(rows)}
    ${rows.length ? table(HEADINGS, rows.map(rowHtml)) : empty(EMPTY_TEXT)}
  </div>`;
  for (const pill of el.querySelectorAll('[data-trade-filter]')) {
    pill.addEventListener('click', () => {
      filter = pill.dataset.tradeFilter;
      renderTrades(el);
    });
  }
}
