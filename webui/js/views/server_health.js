// Health of the server's two bots: GET /status of each at once, with the
// saved record's token, and how each bot's health reads in the view.

import { Api } from '../api.js';
import { money } from '../format.js';
import { redraw, state } from './server_state.js';
import { CERTIFICATE_PENDING, HEALTH, NEITHER_ANSWERS } from './server_texts.js';

function messageOf(e) {
  return e && typeof e.message === 'string' ? e.message : String(e);
}

async function readStatus(base, mode, token) {
  try {
    return { reply: await new Api(`${base}/${mode}`, token).status() };
  } catch (e) {
    return { error: messageOf(e) };
  }
}

// Reads both bots of the saved server and redraws; never fails. A reply
// for a server the view has meanwhile left is dropped.
export async function checkHealth() {
  const record = state.record;
  if (!record) return;
  const base = String(record.url ?? '').replace(/\/+$/, '');
  const token = String(record.token ?? '');
  const [live, paper] = await Promise.all([readStatus(base, 'live', token), readStatus(base, 'paper', token)]);
  if (state.record !== record) return;
  const neither = 'error' in live && 'error' in paper;
  const error = neither ? (record.https_ok === true ? NEITHER_ANSWERS : CERTIFICATE_PENDING) : null;
  state.health = { live, paper, error };
  redraw();
}

function num(v) {
  const n = Number(v);
  return v !== null && v !== undefined && Number.isFinite(n) ? n : null;
}

// {text, tone} of one bot's health: tone "neg" (not answering), "pos"
// (running) or "" (everything else).
export function healthShown(entry, mode) {
  if (!entry) return { text: HEALTH.unread, tone: '' };
  if ('error' in entry) return { text: HEALTH.down, tone: 'neg' };
  const status = entry.reply ?? {};
  if (mode === 'live' && status.dry_run === true) return { text: HEALTH.noKey, tone: '' };
  if (status.awaiting_strategy === true) return { text: HEALTH.awaiting, tone: '' };
  if (status.paused === true) return { text: HEALTH.paused, tone: '' };
  const value = num(status.account_value) ?? num(status.balance) ?? 0;
  return { text: `${HEALTH.running} · ${money(value)}`, tone: 'pos' };
}
