// The Positions view: every open position of the bot in view, marked to
// market, with its totals; the user sells one ("Close") or all of them
// (Harvest). It draws only from the store's last poll; its sales go through
// the store, whose refresh re-renders it.
//
// Its markup is built with html (every outside value escaped) from the
// shared pieces of markup.js.

import { confirmModal } from '../dialog.js';
import { onHarvest } from '../engine_controls.js';
import { ago, cls, money, pct, signedMoney, sumAsShown } from '../format.js';
import { html } from '../html.js';
import { card, cell, empty, marketCell, note, sideTag, signedCell, stat, statGrid, table } from '../markup.js';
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

// The figures above the table: each the total of its column as shown (the
// rows rounded to the cent, added up), so that the rows add up to it.
export function positionTotals(positions) {
  return {
    count: positions.length,
    cost: sumAsShown(positions.map((p) => p.cost)),
    value: sumAsShown(positions.map(valueOf)),
    unrealized: sumAsShown(positions.map((p) => p.unrealized_pnl)),
  };
}

export function isStale(position) {
  const age = position.price_age_seconds;
  return present(age) && Number(age) > STALE_PRICE_SECONDS;
}

function totalsHtml(totals) {
  return statGrid(
    stat('Open', String(totals.count)),
    stat('Cost basis', money(totals.cost)),
    stat('Market value', money(totals.value)),
    stat('Unrealized P&L', signedMoney(totals.unrealized), { valueClass: cls(totals.unrealized) }),
  );
}

function rowHtml(p) {
  const now = present(p.current_price) ? p.current_price : p.entry_price;
  const selling = closing.has(String(p.market_id)) ? ' disabled' : '';
  const closeButton = html`<button class="btn small ghost" type="button" data-close="${p.market_id}"${selling}>Close</button>`;
  return html`<tr>${[
    marketCell(p),
    cell(sideTag(String(p.side ?? ''))),
    cell(pct(p.entry_price, 0), 'num'),
    cell(pct(now, 0), `num ${isStale(p) ? 'muted' : 'accent'}`),
    cell(p.shares, 'num'),
    cell(money(p.cost), 'num'),
    cell(money(valueOf(p)), 'num'),
    signedCell(num(p.unrealized_pnl)),
    cell(ago(p.age_seconds), 'num muted'),
    cell(closeButton, 'num'),
  ]}</tr>`;
}

const HEADINGS = Object.freeze([
  'Market', 'Side', ['Entry', 'num'], ['Now', 'num'], ['Size', 'num'], ['Cost', 'num'], ['Value', 'num'],
  ['P&L', 'num'], ['Held', 'num'], '',
]);

function cardHtml(positions) {
  const any = positions.length > 0;
  const harvest = any && html`<button id="pos-harvest" class="btn small green" type="button">Harvest (sell all)</button>`;
  const title = html`<span>Open positions</span>${harvest}`;
  return html`${card(title, any ? table(HEADINGS, positions.map(rowHtml)) : empty(EMPTY_TEXT))}
    ${any && note(SELL_NOTE)}`;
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
  el.innerHTML = html`${totalsHtml(positionTotals(positions))}${cardHtml(positions)}`;
  wire(el);
}
