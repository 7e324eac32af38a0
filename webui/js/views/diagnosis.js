// The Diagnosis view: why the bot in view wins and loses, in plain words —
// a summary with a verdict, the winning and losing trades by close reason,
// and win rates by sport and by the win chance paid at entry. It reads only
// the closed trades the store holds; its range is its own, kept for the
// page's life.
//
// Every outside string is escaped before it enters the markup.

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
import { cls, escapeHtml, pct, signedMoney } from '../format.js';
import { pnlOf } from '../trade_filter.js';
import { store } from '../store.js';

export const NOTHING_TEXT = 'Nothing in this range.';

let range = 'all';

export function diagnosisRange() {
  return range;
}

const nothing = () => `<div class="empty">${NOTHING_TEXT}</div>`;

function card(title, body) {
  return `<div class="card"><div class="card-title">${title}</div>${body}</div>`;
}

function metric(label, value, valueClass = '') {
  return (
    `<div class="metric"><div class="metric-label">${label}</div>` +
    `<div class="metric-value ${valueClass}">${value}</div></div>`
  );
}

function summaryHtml(rows) {
  const s = summaryOf(rows);
  const pills = DIAGNOSIS_RANGES.map(
    ([key, label]) =>
      `<button class="pill${key === range ? ' active' : ''}" type="button" data-diag-range="${key}">${label}</button>`,
  ).join('');
  return (
    '<div class="card"><div class="chart-head"><div class="card-title">Summary</div>' +
    `<div class="range-pills">${pills}</div></div>` +
    '<div class="metric-row">' +
    metric('Win rate', pct(s.winRate, 1)) +
    metric('Net P&amp;L', signedMoney(s.net), cls(s.net)) +
    metric('Wins', String(s.wins)) +
    metric('Losses', String(s.losses)) +
    metric('Per trade', signedMoney(s.perTrade), cls(s.net)) +
    `</div><p class="diag-verdict">${verdictHtml(verdictOf(rows))}</p></div>`
  );
}

function breakdownHtml(list) {
  if (list.length === 0) return nothing();
  return reasonBreakdown(list)
    .map(
      (g) =>
        '<div class="reason-block"><div class="reason-head">' +
        `<span>${escapeHtml(g.label)}</span><span class="${cls(g.total)}">${signedMoney(g.total)}</span></div>` +
        `<div class="reason-sub">${g.count} trade${g.count === 1 ? '' : 's'} · ${pct(g.share, 0)} of these</div>` +
        `<div class="bar${g.total < 0 ? ' red' : ''}"><span style="width:${(g.share * 100).toFixed(1)}%"></span></div>` +
        '</div>',
    )
    .join('');
}

function tableHtml(firstHeading, groups, tagged) {
  const rows = groups
    .map((g) => {
      const label = escapeHtml(g.label);
      return (
        `<tr><td>${tagged ? `<span class="tag">${label}</span>` : label}</td>` +
        `<td class="num">${g.trades}</td><td class="num">${pct(g.winRate, 0)}</td>` +
        `<td class="num ${cls(g.net)}">${signedMoney(g.net)}</td>` +
        `<td class="bar-col"><div class="bar"><span style="width:${pct(g.winRate, 0)}"></span></div></td></tr>`
      );
    })
    .join('');
  return (
    '<div class="tbl-wrap"><table class="tbl"><thead><tr>' +
    `<th>${firstHeading}</th><th class="num">Trades</th><th class="num">Win rate</th><th class="num">Net</th>` +
    `<th class="bar-col"></th></tr></thead><tbody>${rows}</tbody></table></div>`
  );
}

export function renderDiagnosis(el) {
  const rows = rangeRows(store.trades, range, Date.now() / 1000);
  const sports = bySport(rows);
  const bands = byWinChance(rows);
  el.innerHTML =
    summaryHtml(rows) +
    card('Why trades win', breakdownHtml(rows.filter((t) => pnlOf(t) > 0))) +
    card('Why trades lose', breakdownHtml(rows.filter((t) => pnlOf(t) < 0))) +
    card('By sport', sports.length ? tableHtml('Sport', sports, true) : nothing()) +
    card('By win chance at entry', bands.length ? tableHtml('Win chance paid', bands, false) : nothing());
  for (const pill of el.querySelectorAll('[data-diag-range]')) {
    pill.addEventListener('click', () => {
      range = pill.dataset.diagRange;
      renderDiagnosis(el);
    });
  }
}
