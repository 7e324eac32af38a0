// The Dashboard: whether orders are going through, four headline figures,
// the bankroll with its actions, the equity curve over the chosen window,
// the open positions and the latest closed trades. It draws only what the
// store holds from its poll; its actions go through the store and the shell.
//
// Every outside string is escaped before it enters the markup.

import { inShell, resetSimulation } from '../bridge.js';
import { renderEquityChart } from '../chart.js';
import { confirmModal } from '../dialog.js';
import { ago, cls, escapeHtml, money, pct, shortDate, signedMoney, sumAsShown } from '../format.js';
import { marketNameHtml, sportLabel } from '../labels.js';
import { store } from '../store.js';
import { pendingUpdate } from '../updates.js';

export const WAITING_TEXT = 'Waiting for the bot…';
export const RECENT_TRADES = 12;

export const RANGE_PILLS = Object.freeze([
  ['all', 'All'],
  ['1d', '1D'],
  ['3d', '3D'],
  ['1w', '1W'],
  ['reset', 'Reset'],
]);

const SIM_NOTE =
  'Fund the simulation account with test money. <b>Add</b> tops up the running balance and keeps your ' +
  'simulation history; <b>Reset</b> starts a clean account at the chosen amount (your old simulation data ' +
  'is archived, not deleted).';
const LIVE_NOTE =
  'Account value moves every scan as prices change. Cash is only freed when a trade settles or is sold.';
const RESET_BODY =
  'Your current simulation balance, positions and trade history are archived (renamed, not deleted) and ' +
  'the simulation bot restarts with a fresh account. Your live account is not touched.';
const DESKTOP_ONLY = 'Only available in the desktop app';

// Actions under way: their buttons stay disabled through re-renders.
const running = { sync: false, add: false, reset: false };

const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const present = (v) => v !== null && v !== undefined;

// ---- sections ----

function healthHtml(status) {
  const now = Date.now() / 1000;
  const lastOk = present(status.last_order_success_ts) ? num(status.last_order_success_ts) : null;
  if (status.trading_healthy === false) {
    const error = status.last_order_error ? escapeHtml(status.last_order_error) : 'The exchange is rejecting orders.';
    const since = lastOk !== null ? ` · last successful order ${ago(now - lastOk)} ago` : '';
    const update = pendingUpdate();
    const hint = update
      ? ` <b>· version ${escapeHtml(update.version)} is available — updating is the likely fix.</b>`
      : ' · an app update is likely needed.';
    return (
      '<div class="health-down"><div class="health-title">TRADING DOWN — orders are failing</div>' +
      `<div class="health-detail">${error}${since}${hint}</div></div>`
    );
  }
  const since = lastOk !== null ? ` · last order ${ago(now - lastOk)} ago` : '';
  return `<div class="health-ok">✓ Trading healthy${since}</div>`;
}

function statCard(label, value, sub, valueClass = '') {
  return (
    `<div class="stat"><div class="stat-label">${label}</div>` +
    `<div class="stat-value ${valueClass}">${value}</div><div class="stat-sub">${sub}</div></div>`
  );
}

function statGridHtml(status, stats, isSim) {
  return (
    '<div class="stat-grid">' +
    statCard('Balance', money(status.balance), isSim ? 'Simulated cash' : 'Kalshi cash available') +
    statCard('Realized P&amp;L', signedMoney(stats.realized), `${stats.count} closed in range`, cls(stats.realized)) +
    statCard('Win rate', pct(stats.winRate, 1), `${stats.wins}W · ${stats.losses}L`) +
    statCard(
      'Open positions',
      escapeHtml(num(status.open_positions)),
      `Max ${escapeHtml(num(status.max_positions))} · up ${ago(status.uptime_seconds)}`,
    ) +
    '</div>'
  );
}

function metric(label, value, extra = '') {
  return (
    `<div class="metric ${extra}"><div class="metric-label">${label}</div>` +
    `<div class="metric-value">${value}</div></div>`
  );
}

function showSetAside(status, config) {
  return (config ? config.harvest_enabled !== false : true) || num(status.bank) > 0.005;
}

function heldValue(status) {
  return present(status.position_value) ? status.position_value : status.position_cost;
}

// The account value (cash, the open positions' worth and the set-aside bank;
// an engine that reports none has it as cash and bank) summed from its parts
// as they are shown, each rounded to the cent, so that the figures beside it
// add up to it.
function accountValue(status, setAsideShown) {
  const parts = present(status.account_value) ? [status.balance, heldValue(status)] : [status.balance];
  if (setAsideShown) parts.push(status.bank);
  return sumAsShown(parts);
}

function simBankrollHtml(status, config) {
  const setAside = showSetAside(status, config);
  const figures =
    metric('Account value', money(accountValue(status, setAside)), 'big') +
    metric('Cash', money(status.balance)) +
    metric('In positions', money(heldValue(status))) +
    (setAside ? metric('Set aside', money(status.bank)) : '');
  const shell = inShell();
  const resetDisabled = !shell || running.reset;
  return (
    '<div class="card"><div class="card-title">Simulation bankroll</div>' +
    `<div class="metric-row">${figures}</div>` +
    `<p class="card-note">${SIM_NOTE}</p>` +
    '<div class="fund-row"><span class="muted">$</span>' +
    '<input id="dash-add-amount" type="number" step="10" min="1" value="50" aria-label="Amount to add">' +
    `<button id="dash-add" class="btn small primary" type="button"${running.add ? ' disabled' : ''}>` +
    'Add funds</button></div>' +
    '<div class="fund-row"><span class="muted">$</span>' +
    '<input id="dash-reset-amount" type="number" step="10" min="1" value="100" aria-label="Starting amount">' +
    `<button id="dash-reset" class="btn small amber" type="button"${resetDisabled ? ' disabled' : ''}` +
    `${shell ? '' : ` title="${DESKTOP_ONLY}"`}>Reset account</button></div>` +
    '<div id="dash-msg" class="dash-msg"></div></div>'
  );
}

function liveBankrollHtml(status, config) {
  const setAside = showSetAside(status, config);
  let figures =
    metric('Account value', money(accountValue(status, setAside)), 'big') +
    metric('Trading balance', money(status.balance));
  if (setAside) {
    const point = config && config.harvest_enabled === false ? 'Off' : money(config ? config.harvest_threshold : 0);
    figures += metric('Set aside', money(status.bank)) + metric('Sets aside at', point);
  }
  return (
    '<div class="card"><div class="card-title">Bankroll</div>' +
    `<div class="metric-row">${figures}</div>` +
    '<div class="quick-actions">' +
    `<button id="dash-sync" class="btn small primary" type="button"${running.sync ? ' disabled' : ''}>` +
    'Sync bankroll to Kalshi balance</button>' +
    `<span class="card-note">${LIVE_NOTE}</span></div></div>`
  );
}

function equityCardHtml(range, live) {
  const pills = RANGE_PILLS.map(
    ([key, label]) =>
      `<button class="pill${key === range ? ' active' : ''}" type="button" data-equity-range="${key}">` +
      `${label}</button>`,
  ).join('');
  return (
    '<div class="card"><div class="chart-head">' +
    `<div class="card-title">Equity curve${live ? ' · live' : ''}</div>` +
    `<div class="range-pills">${pills}</div></div>` +
    '<div id="dash-chart" class="chart"></div></div>'
  );
}

function marketCell(row) {
  return (
    `<td class="name" title="${escapeHtml(row.question)}">` +
    `<span class="tag">${escapeHtml(sportLabel(row.market_id))}</span> ${marketNameHtml(row)}</td>`
  );
}

function sideCell(side) {
  const text = String(side ?? '');
  return `<td><span class="tag ${text.toUpperCase() === 'YES' ? 'yes' : 'no'}">${escapeHtml(text)}</span></td>`;
}

function emptyCard(title, text) {
  return `<div class="card"><div class="card-title">${title}</div><div class="empty">${text}</div></div>`;
}

function signedCell(v) {
  return `<td class="num ${cls(v)}">${signedMoney(v)}</td>`;
}

function positionsCardHtml(positions) {
  if (positions.length === 0) {
    return emptyCard('Open positions', 'No open positions.');
  }
  const rows = positions
    .map((p) => {
      const now = present(p.current_price) ? p.current_price : p.entry_price;
      const value = present(p.market_value) ? p.market_value : p.cost;
      return (
        `<tr>${marketCell(p)}${sideCell(p.side)}` +
        `<td class="num">${pct(p.entry_price, 0)}</td><td class="num">${money(p.cost)}</td>` +
        `<td class="num accent">${pct(now, 0)}</td><td class="num">${money(value)}</td>` +
        `${signedCell(num(p.unrealized_pnl))}<td class="num muted">${ago(p.age_seconds)}</td></tr>`
      );
    })
    .join('');
  return (
    '<div class="card"><div class="card-title">Open positions</div><div class="tbl-wrap"><table class="tbl">' +
    '<thead><tr><th>Market</th><th>Side</th><th class="num">Entry</th><th class="num">Cost</th>' +
    '<th class="num">Now</th><th class="num">Value</th><th class="num">P&amp;L</th><th class="num">Held</th>' +
    '</tr></thead>' +
    `<tbody>${rows}</tbody></table></div></div>`
  );
}

function tradesCardHtml(trades) {
  if (trades.length === 0) {
    return emptyCard('Recent trades', 'No closed trades yet.');
  }
  const rows = trades
    .slice(0, RECENT_TRADES)
    .map(
      (t) =>
        `<tr>${marketCell(t)}${sideCell(t.side)}<td class="num">${pct(t.entry_price, 0)}</td>` +
        `<td class="muted">${t.close_reason ? escapeHtml(t.close_reason) : '—'}</td>${signedCell(num(t.pnl))}` +
        `<td class="num muted">${present(t.closed_ts) ? escapeHtml(shortDate(t.closed_ts)) : '—'}</td></tr>`,
    )
    .join('');
  return (
    '<div class="card"><div class="card-title">Recent trades</div><div class="tbl-wrap"><table class="tbl">' +
    '<thead><tr><th>Market</th><th>Side</th><th class="num">Entry</th><th>Reason</th>' +
    '<th class="num">P&amp;L</th><th class="num">Closed</th></tr></thead>' +
    `<tbody>${rows}</tbody></table></div></div>`
  );
}

// ---- actions ----

// Writes into the message line of the view as it is drawn now.
function say(text, tone) {
  const line = document.getElementById('dash-msg');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('pos', tone === 'ok');
  line.classList.toggle('neg', tone === 'error');
}

function amountIn(id) {
  const box = document.getElementById(id);
  const text = box ? String(box.value).trim() : '';
  return text === '' ? NaN : Number(text);
}

function setDisabled(id, disabled) {
  const button = document.getElementById(id);
  if (button) button.disabled = disabled;
}

async function onSync() {
  running.sync = true;
  setDisabled('dash-sync', true);
  try {
    await store.rebaseBankroll();
  } catch {
    // The store's action wrapper puts the failure in the error banner.
  } finally {
    running.sync = false;
    setDisabled('dash-sync', false);
  }
}

async function onAddFunds() {
  const amount = amountIn('dash-add-amount');
  if (!Number.isFinite(amount) || amount <= 0) {
    say('Enter an amount above zero first.', 'error');
    return;
  }
  running.add = true;
  setDisabled('dash-add', true);
  say('Adding…');
  try {
    const reply = await store.addPaperFunds(amount);
    say(`Added ${money(amount)} — balance is now ${money(reply ? reply.balance : 0)}.`, 'ok');
  } catch (e) {
    say((e && (e.detail || e.message)) || 'Could not add funds.', 'error');
  } finally {
    running.add = false;
    setDisabled('dash-add', false);
  }
}

async function onResetAccount() {
  const amount = amountIn('dash-reset-amount');
  if (!Number.isFinite(amount) || amount <= 0) {
    say('Enter a starting amount above zero first.', 'error');
    return;
  }
  const ok = await confirmModal({
    title: `Start a clean simulation account at ${money(amount)}?`,
    body: RESET_BODY,
    okLabel: 'Reset account',
    danger: true,
  });
  if (!ok) return;
  running.reset = true;
  setDisabled('dash-reset', true);
  say('Resetting…');
  try {
    const port = await resetSimulation(amount);
    if (typeof port === 'number' && port > 0) store.saveSettings({ simPort: port });
    await store.refresh();
    say(`Simulation account reset to ${money(amount)}.`, 'ok');
  } catch (e) {
    say(e && typeof e.message === 'string' ? e.message : String(e), 'error');
  } finally {
    running.reset = false;
    setDisabled('dash-reset', !inShell());
  }
}

function wire(el) {
  for (const pill of el.querySelectorAll('[data-equity-range]')) {
    pill.addEventListener('click', () => store.setEquityRange(pill.dataset.equityRange));
  }
  el.querySelector('#dash-sync')?.addEventListener('click', onSync);
  el.querySelector('#dash-add')?.addEventListener('click', onAddFunds);
  el.querySelector('#dash-reset')?.addEventListener('click', onResetAccount);
}

// ---- render ----

export function renderDashboard(el) {
  const { status } = store;
  if (!status) {
    el.innerHTML = `<div class="empty">${WAITING_TEXT}</div>`;
    return;
  }
  const isSim = store.isSimBot;
  const positions = Array.isArray(store.positions) ? store.positions : [];
  const trades = Array.isArray(store.trades) ? store.trades : [];
  el.innerHTML =
    (isSim ? '' : healthHtml(status)) +
    statGridHtml(status, store.tradeStats(), isSim) +
    (isSim ? simBankrollHtml(status, store.config) : liveBankrollHtml(status, store.config)) +
    equityCardHtml(store.equityRange, positions.length > 0) +
    positionsCardHtml(positions) +
    tradesCardHtml(trades);
  wire(el);
  renderEquityChart(el.querySelector('#dash-chart'), store.equityPoints());
}
