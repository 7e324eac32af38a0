// The pieces of markup the views share: cards, empty-state lines, notes, the
// row of pills, figure boxes and metric rows, and tables with their cells.
// Every text given is escaped and markup given is kept (html.js).
//
//   card(title, ...body)              a card with its title line
//   empty(text), note(text, extra)    the muted empty-state line; a card's note
//   pills(choices, current, name)     the pill row: [key, label] choices, the
//                                     current key highlighted, each carrying data-<name>
//   stat(label, value, {sub, valueClass}), statGrid(...stats)
//   metric(label, value, {extra, valueClass}), metricRow(...metrics)
//                                     (a class given, even empty, follows the
//                                     box's own after a space)
//   table(headings, rows)             headings: "text" or ["text", class]
//   cell(content, className), tag(text, className), sideTag(side, isYes)
//   marketCell(row, {sport})          the market: its sport tag, matchup and backed side
//   signedCell(v)                     signed money, coloured by its sign

import { cls, signedMoney } from './format.js';
import { html, trusted } from './html.js';
import { marketNameHtml, sportLabel } from './labels.js';

const classes = (...names) => names.filter(Boolean).join(' ');

export function card(title, ...body) {
  return html`<div class="card"><div class="card-title">${title}</div>${body}</div>`;
}

export function empty(text) {
  return html`<div class="empty">${text}</div>`;
}

export function note(text, extra = '') {
  return html`<p class="${classes('card-note', extra)}">${text}</p>`;
}

export function pills(choices, current, name) {
  const pill = ([key, label]) => html`<button class="${classes('pill', key === current && 'active')}" type="button"
    data-${name}="${key}">${label}</button>`;
  return html`<div class="range-pills">${choices.map(pill)}</div>`;
}

export function stat(label, value, { sub, valueClass = '' } = {}) {
  const below = sub === undefined ? '' : html`<div class="stat-sub">${sub}</div>`;
  return html`<div class="stat">
    <div class="stat-label">${label}</div>
    <div class="stat-value ${valueClass}">${value}</div>
    ${below}
  </div>`;
}

export function statGrid(...stats) {
  return html`<div class="stat-grid">${stats}</div>`;
}

export function metric(label, value, { extra, valueClass } = {}) {
  const box = extra === undefined ? 'metric' : `metric ${extra}`;
  const shown = valueClass === undefined ? 'metric-value' : `metric-value ${valueClass}`;
  return html`<div class="${box}"><div class="metric-label">${label}</div><div class="${shown}">${value}</div></div>`;
}

export function metricRow(...metrics) {
  return html`<div class="metric-row">${metrics}</div>`;
}

function heading(spec) {
  const [text, className] = Array.isArray(spec) ? spec : [spec, ''];
  return className ? html`<th class="${className}">${text}</th>` : html`<th>${text}</th>`;
}

export function table(headings, rows) {
  return html`<div class="tbl-wrap">
    <table class="tbl">
      <thead><tr>${headings.map(heading)}</tr></thead>
      <tbody>${rows}</tbody>
    </table>
  </div>`;
}

export function cell(content, className = '') {
  return className ? html`<td class="${className}">${content}</td>` : html`<td>${content}</td>`;
}

export function tag(text, className = '') {
  return html`<span class="${classes('tag', className)}">${text}</span>`;
}

export function sideTag(side, isYes = side === 'YES') {
  return tag(side, isYes ? 'yes' : 'no');
}

export function marketCell(row, { sport = true } = {}) {
  const sportTag = sport ? html`${tag(sportLabel(row.market_id))} ` : '';
  return html`<td class="name" title="${row.question}">${sportTag}${trusted(marketNameHtml(row))}</td>`;
}

export function signedCell(v) {
  return cell(signedMoney(v), `num ${cls(v)}`);
}
