// The strategy picker's bankroll step: before a preset is sent to the
// simulation bot, a changed starting amount resets its account (inside the
// desktop application), and the page waits for the restarted engine, so that
// the strategy and the resume reach the new engine.

import { inShell, resetSimulation } from './bridge.js';
import { confirmModal } from './dialog.js';
import { money } from './format.js';
import { html } from './html.js';
import { store } from './store.js';

export const BANKROLL_DONE = 'done';
export const BANKROLL_BACKED_OUT = 'backed out';

const DEFAULT_BALANCE = 100;
const WAIT_TRIES = 20;
const WAIT_TRIES_ON_SERVER = 60;
const WAIT_PAUSE_MS = 500;

function usable(v) {
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

// The simulation balance now: the status's, else the starting balance, else
// 100 (0 or no number counts as 100 too).
export function currentSimBalance(s = store) {
  const fromStatus = usable(s.status && s.status.balance);
  const fromConfig = usable(s.config && s.config.starting_balance);
  const balance = fromStatus ?? fromConfig;
  return balance === null || balance === 0 ? DEFAULT_BALANCE : balance;
}

// The amount box's text: whole dollars within 0.005 of a whole number, else two decimals.
export function amountBoxText(balance) {
  const whole = Math.round(balance);
  return Math.abs(balance - whole) < 0.005 ? String(whole) : balance.toFixed(2);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Refreshes until the store is connected: 20 tries (60 for a server's bots),
// 500 ms apart. Giving up is silent: the PATCH that follows says what is wrong.
export async function waitForEngine(s = store, pause = sleep) {
  const tries = s.isRemote ? WAIT_TRIES_ON_SERVER : WAIT_TRIES;
  for (let i = 0; i < tries; i += 1) {
    await s.refresh();
    if (s.connected) return true;
    if (i + 1 < tries) await pause(WAIT_PAUSE_MS);
  }
  return false;
}

function hasHistory(s) {
  return (Array.isArray(s.trades) && s.trades.length > 0) || (Array.isArray(s.positions) && s.positions.length > 0);
}

// Runs the bankroll step with the sheet's amount box (null without one) and
// its message line `say(text, isError)`. Resolves to BANKROLL_DONE or
// BANKROLL_BACKED_OUT; fails with the reset's refusal.
export async function applyBalance(box, say) {
  if (!box || !store.isSimBot || !inShell()) return BANKROLL_DONE;
  const typed = String(box.value ?? '').trim();
  const amount = typed === '' ? NaN : Number(typed);
  if (!Number.isFinite(amount) || amount <= 0) {
    say('Enter a starting amount above zero first.', true);
    return BANKROLL_BACKED_OUT;
  }
  if (Math.abs(amount - currentSimBalance()) < 0.005) return BANKROLL_DONE;
  const shown = money(amount);
  if (hasHistory(store)) {
    const ok = await confirmModal({
      title: `Start a clean simulation account at ${shown}?`,
      body: html`This simulation account has trades on it. Its balance, positions and trade history are archived
        (renamed, not deleted) and the simulation bot restarts with a fresh ${shown} account, then starts on the
        strategy you picked. Your live account is not touched.`,
      okLabel: 'Reset and start',
      danger: true,
    });
    if (!ok) return BANKROLL_BACKED_OUT;
  }
  say(`Setting the simulation account to ${shown}…`, false);
  const port = await resetSimulation(amount);
  if (typeof port === 'number' && Number.isInteger(port) && port > 0) store.saveSettings({ simPort: port });
  await waitForEngine();
  say(`Simulation account set to ${shown} — starting…`, false);
  return BANKROLL_DONE;
}
