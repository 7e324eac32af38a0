// The Diagnosis view: why the bot in view wins and loses, in plain words —
// a summary with a verdict, the winning and losing trades by close reason,
// and win rates by sport and by the win chance paid at entry. It reads only
// the closed trades the store holds; its range is its own, kept for the
// page's life.
//
// Its markup is built with html (every outside value escaped) from the
// shared pieces of markup.js.

import {
  DIAGNOSIS_RANGES,
  byWinChance,
  bySport,
  rangeRows,
  reasonBreakdown,
  summaryOf,
  verdictHtml,
  verdictOf,
} from '../diagnosis_figures.js';
import { cls, pct, signedMoney } from '../format.js';
import { html, trusted } from '../html.js';
import { card, cell, empty, metric, metricRow, pills, signedCell, table, tag } from '../markup.js';
import { pnlOf } from '../trade_filter.js';
import { store } from '../store.js';

export const NOTHING_TEXT = 'Nothing in this range.';

let range = 'all';

function summaryHtml(rows) {
  const s = summaryOf(rows);
  const head = html`<div class="chart-head">
    <div class="card-title">Summary</div>
    ${pills(DIAGNOSIS_RANGES, range, 'diag-range')}
  </div>`;
  // Each figure's value carries a colour slot.
  const figure = (label, value, valueClass = '') => metric(label, value, { valueClass });
  const figures = metricRow(
    figure('Win rate', pct(s.winRate, 1)),
    figure('Net P&L', signedMoney(s.net), cls(s.net)),
    figure('Wins', String(s.wins)),
    figure('Losses', String(s.losses)),
    figure('Per trade', signedMoney(s.perTrade), cls(s.net)),
  );
  return html`<div class="card">
    ${head}
    ${figures}
    <p class="diag-verdict">${trusted(verdictHtml(verdictOf(rows)))}</p>
  </div>`;
}

// A bar filled to `width` (a CSS length), red when asked.
const bar = (width, red = false) =>
  html`<div class="bar${red ? ' red' : ''}"><span style="width:${width}"></span></div>`;

function breakdownHtml(list) {
  if (list.length === 0) return empty(NOTHING_TEXT);
  const block = (g) =>
    html`<div class="reason-block">
      <div class="reason-head"><span>${g.label}</span><span class="${cls(g.total)}">${signedMoney(g.total)}</span></div>
      <div class="reason-sub">${g.count} trade${g.count === 1 ? '' : 's'} · ${pct(g.share, 0)} of these</div>
      ${bar(`${(g.share * 100).toFixed(1)}%`, g.total < 0)}
    </div>`;
  return reasonBreakdown(list).map(block);
}

function tableHtml(firstHeading, groups, tagged) {
  const row = (g) =>
    html`<tr>${[
      cell(tagged ? tag(g.label) : g.label),
      cell(g.trades, 'num'),
      cell(pct(g.winRate, 0), 'num'),
      signedCell(g.net),
      cell(bar(pct(g.winRate, 0)), 'bar-col'),
    ]}</tr>`;
  const headings = [firstHeading, ['Trades', 'num'], ['Win rate', 'num'], ['Net', 'num'], ['', 'bar-col']];
  return table(headings, groups.map(row));
}

export function renderDiagnosis(el) {
  const rows = rangeRows(store.trades, range, Date.now() / 1000);
  const sports = bySport(rows);
  const bands = byWinChance(rows);
  el.innerHTML = html`${[
    summaryHtml(rows),
    card('Why trades win', breakdownHtml(rows.filter((t) => pnlOf(t) > 0))),
    card('Why trades lose', breakdownHtml(rows.filter((t) => pnlOf(t) < 0))),
    card('By sport', sports.length ? tableHtml('Sport', sports, true) : empty(NOTHING_TEXT)),
    card('By win chance at entry', bands.length ? tableHtml('Win chance paid', bands, false) : empty(NOTHING_TEXT)),
  ]}`;
  for (const pill of el.querySelectorAll('[data-diag-range]')) {
    pill.addEventListener('click', () => {
      range = pill.dataset.diagRange;
      renderDiagnosis(el);
    });
  }
}
