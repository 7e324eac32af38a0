// The Positions view: every open position of the bot in view, marked to
// market, with its totals; the user sells one ("Close") or all of them
// (Harvest). It draws only from the store's last poll; its sales go through
// the store, whose refresh re-renders it.
//
// Every outside string is escaped before it enters the markup.

import { confirmModal } from '../dialog.js';
import { onHarvest } from '../engine_controls.js';
import { ago, cls, escapeHtml, money, pct, signedMoney } from '../format.js';
import { marketNameHtml, sportLabel } from '../labels.js';
import { store } from '../store.js';

export const EMPTY_TEXT = 'Nothing open right now.';
export const SELL_NOTE =
  'Selling early gives up the last few cents versus letting a position settle, and a thin book may refuse ' +
  "to fill — anything that can't sell stays held and keeps being managed.";
export const CLOSE_BODY =
  "Sells it at the current market price. If the book is too thin the order won't fill and the position stays held.";
export const HARVEST_VIEW_BODY =
  'Pauses new entries and sells everything at the current market price so the cash can be withdrawn. ' +
  "Open positions that are too thin to sell stay held. Resume trading when you're ready.";

// A price older than this (seconds) shows muted.
export const STALE_PRICE_SECONDS = 120;

// Market ids whose sale is under way: their buttons stay disabled through re-renders.
const closing = new Set();

const present = (v) => v !== null && v !== undefined;
const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const valueOf = (p) => (present(p.market_value) ? p.market_value : present(p.cost) ? p.cost : 0);

export function positionTotals(positions) {
  let cost = 0;
  let value = 0;
  let unrealized = 0;
  for (const p of positions) {
    cost += num(p.cost);
    value += num(valueOf(p));
    unrealized += num(p.unrealized_pnl);
  }
  return { count: positions.length, cost, value, unrealized };
}

export function isStale(position) {
  const age = position.price_age_seconds;
  return present(age) && Number(age) > STALE_PRICE_SECONDS;
}

function figureBox(label, value, valueClass = '') {
  return `<div class="stat"><div class="stat-label">${label}</div><div class="stat-value ${valueClass}">${value}</div></div>`;
}

function totalsHtml(totals) {
  return (
    '<div class="stat-grid">' +
    figureBox('Open', String(totals.count)) +
    figureBox('Cost basis', money(totals.cost)) +
    figureBox('Market value', money(totals.value)) +
    figureBox('Unrealized P&amp;L', signedMoney(totals.unrealized), cls(totals.unrealized)) +
    '</div>'
  );
}

function rowHtml(p) {
  const side = String(p.side ?? '');
  const now = present(p.current_price) ? p.current_price : p.entry_price;
  const pnl = num(p.unrealized_pnl);
  const id = escapeHtml(p.market_id);
  return (
    '<tr>' +
    `<td class="name" title="${escapeHtml(p.question)}"><span class="tag">${escapeHtml(sportLabel(p.market_id))}</span> ` +
    `${marketNameHtml(p)}</td>` +
    `<td><span class="tag ${side === 'YES' ? 'yes' : 'no'}">${escapeHtml(side)}</span></td>` +
    `<td class="num">${pct(p.entry_price, 0)}</td>` +
    `<td class="num ${isStale(p) ? 'muted' : 'accent'}">${pct(now, 0)}</td>` +
    `<td class="num">${escapeHtml(p.shares)}</td>` +
    `<td class="num">${money(p.cost)}</td>` +
    `<td class="num">${money(valueOf(p))}</td>` +
    `<td class="num ${cls(pnl)}">${signedMoney(pnl)}</td>` +
    `<td class="num muted">${ago(p.age_seconds)}</td>` +
    `<td class="num"><button class="btn small ghost" type="button" data-close="${id}"` +
    `${closing.has(String(p.market_id)) ? ' disabled' : ''}>Close</button></td>` +
    '</tr>'
  );
}

function tableHtml(positions) {
  return (
    '<div class="tbl-wrap"><table class="tbl"><thead><tr>' +
    '<th>Market</th><th>Side</th><th class="num">Entry</th><th class="num">Now</th><th class="num">Size</th>' +
    '<th class="num">Cost</th><th class="num">Value</th><th class="num">P&amp;L</th><th class="num">Held</th><th></th>' +
    `</tr></thead><tbody>${positions.map(rowHtml).join('')}</tbody></table></div>`
  );
}

function cardHtml(positions) {
  const any = positions.length > 0;
  const harvest = any ? '<button id="pos-harvest" class="btn small green" type="button">Harvest (sell all)</button>' : '';
  return (
    `<div class="card"><div class="card-title"><span>Open positions</span>${harvest}</div>` +
    `${any ? tableHtml(positions) : `<div class="empty">${EMPTY_TEXT}</div>`}</div>` +
    `${any ? `<p class="card-note">${SELL_NOTE}</p>` : ''}`
  );
}

// The button of this market in the view as it is drawn now.
function closeButton(el, marketId) {
  return [...el.querySelectorAll('button[data-close]')].find((b) => b.dataset.close === marketId) ?? null;
}

async function onClose(el, marketId) {
  const ok = await confirmModal({ title: 'Close this position?', body: CLOSE_BODY, okLabel: 'Sell now' });
  if (!ok) return;
  closing.add(marketId);
  const button = closeButton(el, marketId);
  if (button) button.disabled = true;
  try {
    await store.closePosition(marketId);
  } catch {
    // The store's action wrapper puts the failure in the error banner; the
    // position is still held, so its button works again.
  } finally {
    closing.delete(marketId);
    const again = closeButton(el, marketId);
    if (again) again.disabled = false;
  }
}

function wire(el) {
  el.querySelector('#pos-harvest')?.addEventListener('click', () => onHarvest(HARVEST_VIEW_BODY));
  for (const button of el.querySelectorAll('button[data-close]')) {
    button.addEventListener('click', () => onClose(el, button.dataset.close));
  }
}

export function renderPositions(el) {
  const positions = Array.isArray(store.positions) ? store.positions : [];
  el.innerHTML = totalsHtml(positionTotals(positions)) + cardHtml(positions);
  wire(el);
}
