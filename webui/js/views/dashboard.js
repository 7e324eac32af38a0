// The Dashboard: whether orders are going through, four headline figures,
// the bankroll with its actions, the equity curve over the chosen window,
// the open positions and the latest closed trades. It draws only what the
// store holds from its poll; its actions go through the store and the shell.
//
// Its markup is built with html (every outside value escaped) from the
// shared pieces of markup.js.

import { inShell, resetSimulation } from '../bridge.js';
import { renderEquityChart } from '../chart.js';
import { confirmModal } from '../dialog.js';
import { ago, apportion, cls, money, pct, shortDate, signedMoney, sumAsShown } from '../format.js';
import { html, trusted } from '../html.js';
import {
  card,
  cell,
  empty,
  marketCell,
  metric,
  metricRow,
  note,
  pills,
  sideTag,
  signedCell,
  stat,
  statGrid,
  table,
} from '../markup.js';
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

const SIM_NOTE = trusted(
  'Fund the simulation account with test money. <b>Add</b> tops up the running balance and keeps your ' +
  'simulation history; <b>Reset</b> starts a clean account at the chosen amount (your old simulation data ' +
  'is archived, not deleted).',
);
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
    const error = status.last_order_error ? status.last_order_error : 'The exchange is rejecting orders.';
    const since = lastOk !== null ? ` · last successful order ${ago(now - lastOk)} ago` : '';
    const update = pendingUpdate();
    const hint = update
      ? html` <b>· version ${update.version} is available — updating is the likely fix.</b>`
      : ' · an app update is likely needed.';
    return html`<div class="health-down">
      <div class="health-title">TRADING DOWN — orders are failing</div>
      <div class="health-detail">${error}${since}${hint}</div>
    </div>`;
  }
  const since = lastOk !== null ? ` · last order ${ago(now - lastOk)} ago` : '';
  return html`<div class="health-ok">✓ Trading healthy${since}</div>`;
}

function statGridHtml(status, stats, isSim) {
  return statGrid(
    stat('Balance', money(status.balance), { sub: isSim ? 'Simulated cash' : 'Kalshi cash available' }),
    stat('Realized P&L', signedMoney(stats.realized), {
      sub: `${stats.count} closed in range`,
      valueClass: cls(stats.realized),
    }),
    stat('Win rate', pct(stats.winRate, 1), { sub: `${stats.wins}W · ${stats.losses}L` }),
    stat('Open positions', num(status.open_positions), {
      sub: `Max ${num(status.max_positions)} · up ${ago(status.uptime_seconds)}`,
    }),
  );
}

function showSetAside(status, config) {
  return (config ? config.harvest_enabled !== false : true) || num(status.bank) > 0.005;
}

function heldValue(status) {
  return present(status.position_value) ? status.position_value : status.position_cost;
}

const rowValue = (p) => (present(p.market_value) ? p.market_value : p.cost);

// The Value column's total (the rows as shown, added up) and its rows' sum,
// when positions are listed; else null.
function valueColumn(positions) {
  if (positions.length === 0) return null;
  const values = positions.map(rowValue);
  return { shown: sumAsShown(values), raw: values.reduce((sum, v) => sum + num(v), 0) };
}

// The bankroll card's figures as shown. The account value is the engine's
// figure rounded once (an engine that reports none has it as cash and bank).
// When the card shows every figure that makes it up (the simulation card, or
// an engine without its own figure), they are rounded so that they add up
// to it, "In positions" being the total of the Value column below; else each
// is rounded on its own.
function bankrollFigures(status, config, positions, isSim) {
  const setAside = showSetAside(status, config);
  const reported = present(status.account_value);
  const account = reported ? status.account_value : num(status.balance) + num(status.bank);
  const column = valueColumn(positions);
  const held = column ? column.shown : heldValue(status);
  const shown = { setAside, account, cash: status.balance, held, bank: status.bank };
  if (!isSim && reported) return shown; // the live card leaves the positions out
  // The parts still to round: the column's total is rounded already.
  const settled = reported && column ? [[column.raw, column.shown]] : [];
  const parts = ['cash', reported && !column && 'held', setAside && 'bank'].filter(Boolean);
  apportion(account, parts.map((name) => shown[name]), { settled }).forEach((v, i) => {
    shown[parts[i]] = v;
  });
  return shown;
}

const disabledIf = (flag) => (flag ? ' disabled' : '');

// A bankroll figure: its box always carries an extra class slot ("big" for
// the account value).
const figure = (label, value, extra = '') => metric(label, value, { extra });

function simBankrollHtml(status, config, positions) {
  const shown = bankrollFigures(status, config, positions, true);
  const figures = metricRow(
    figure('Account value', money(shown.account), 'big'),
    figure('Cash', money(shown.cash)),
    figure('In positions', money(shown.held)),
    shown.setAside && figure('Set aside', money(shown.bank)),
  );
  const shell = inShell();
  const resetTitle = shell ? '' : html` title="${DESKTOP_ONLY}"`;
  return card(
    'Simulation bankroll',
    figures,
    note(SIM_NOTE),
    html`<div class="fund-row">
      <span class="muted">$</span>
      <input id="dash-add-amount" type="number" step="10" min="1" value="50" aria-label="Amount to add">
      <button id="dash-add" class="btn small primary" type="button"${disabledIf(running.add)}>Add funds</button>
    </div>`,
    html`<div class="fund-row">
      <span class="muted">$</span>
      <input id="dash-reset-amount" type="number" step="10" min="1" value="100" aria-label="Starting amount">
      <button id="dash-reset" class="btn small amber" type="button"${disabledIf(!shell || running.reset)}${resetTitle}
        >Reset account</button>
    </div>`,
    html`<div id="dash-msg" class="dash-msg"></div>`,
  );
}

function liveBankrollHtml(status, config, positions) {
  const shown = bankrollFigures(status, config, positions, false);
  const point = config && config.harvest_enabled === false ? 'Off' : money(config ? config.harvest_threshold : 0);
  const figures = metricRow(
    figure('Account value', money(shown.account), 'big'),
    figure('Trading balance', money(shown.cash)),
    shown.setAside && [figure('Set aside', money(shown.bank)), figure('Sets aside at', point)],
  );
  return card(
    'Bankroll',
    figures,
    html`<div class="quick-actions">
      <button id="dash-sync" class="btn small primary" type="button"${disabledIf(running.sync)}
        >Sync bankroll to Kalshi balance</button>
      <span class="card-note">${LIVE_NOTE}</span>
    </div>`,
  );
}

function equityCardHtml(range, live) {
  return html`<div class="card">
    <div class="chart-head">
      <div class="card-title">Equity curve${live ? ' · live' : ''}</div>
      ${pills(RANGE_PILLS, range, 'equity-range')}
    </div>
    <div id="dash-chart" class="chart"></div>
  </div>`;
}

const pctCell = (v, className = 'num') => cell(pct(v, 0), className);

function positionsCardHtml(positions) {
  if (positions.length === 0) return card('Open positions', empty('No open positions.'));
  const row = (p) => {
    const now = present(p.current_price) ? p.current_price : p.entry_price;
    return html`<tr>${[
      marketCell(p),
      cell(dashboardSide(p.side)),
      pctCell(p.entry_price),
      cell(money(p.cost), 'num'),
      pctCell(now, 'num accent'),
      cell(money(rowValue(p)), 'num'),
      signedCell(num(p.unrealized_pnl)),
      cell(ago(p.age_seconds), 'num muted'),
    ]}</tr>`;
  };
  const headings = [
    'Market', 'Side', ['Entry', 'num'], ['Cost', 'num'], ['Now', 'num'], ['Value', 'num'], ['P&L', 'num'], ['Held', 'num'],
  ];
  return card('Open positions', table(headings, positions.map(row)));
}

function tradesCardHtml(trades) {
  if (trades.length === 0) return card('Recent trades', empty('No closed trades yet.'));
  const row = (t) =>
    html`<tr>${[
      marketCell(t),
      cell(dashboardSide(t.side)),
      pctCell(t.entry_price),
      cell(t.close_reason ? t.close_reason : '—', 'muted'),
      signedCell(num(t.pnl)),
      cell(present(t.closed_ts) ? shortDate(t.closed_ts) : '—', 'num muted'),
    ]}</tr>`;
  const headings = ['Market', 'Side', ['Entry', 'num'], 'Reason', ['P&L', 'num'], ['Closed', 'num']];
  return card('Recent trades', table(headings, trades.slice(0, RECENT_TRADES).map(row)));
}

// The side's tag: "yes" for YES in any case.
function dashboardSide(side) {
  const text = String(side ?? '');
  return sideTag(text, text.toUpperCase() === 'YES');
}

// ---- actions ----

// The message line answers the user's last bankroll action. It is kept
// here, not only in the line drawn, so that the renders of the poll (which
// rebuild the view) keep it: until the next action, for MESSAGE_MS after
// it was written, and for as long as its action runs.
const MESSAGE_MS = 8000;
let message = null; // {text, tone, at}

function paintMessage(line) {
  if (!line) return;
  const actionRunning = running.add || running.reset;
  const kept = message && (actionRunning || Date.now() - message.at < MESSAGE_MS) ? message : null;
  line.textContent = kept ? kept.text : '';
  line.classList.toggle('pos', kept?.tone === 'ok');
  line.classList.toggle('neg', kept?.tone === 'error');
}

function say(text, tone) {
  message = { text, tone, at: Date.now() };
  paintMessage(document.getElementById('dash-msg'));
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
  say(''); // a new action: the last one's answer goes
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
    el.innerHTML = empty(WAITING_TEXT);
    return;
  }
  const isSim = store.isSimBot;
  const positions = Array.isArray(store.positions) ? store.positions : [];
  const trades = Array.isArray(store.trades) ? store.trades : [];
  el.innerHTML = html`${[
    !isSim && healthHtml(status),
    statGridHtml(status, store.tradeStats(), isSim),
    isSim ? simBankrollHtml(status, store.config, positions) : liveBankrollHtml(status, store.config, positions),
    equityCardHtml(store.equityRange, positions.length > 0),
    positionsCardHtml(positions),
    tradesCardHtml(trades),
  ]}`;
  wire(el);
  paintMessage(el.querySelector('#dash-msg'));
  renderEquityChart(el.querySelector('#dash-chart'), store.equityPoints());
}
