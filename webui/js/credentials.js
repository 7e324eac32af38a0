// The exchange key as the page knows it: the masked credential status, the
// requests to the credential routes, and saving a key from a form.
//
//   credRequest(path, options)  one request to the bot in view; when that bot
//                               was not reached, the same request to the other
//   refreshStatus()             re-reads the status (a failure keeps the last
//                               one) and resolves to it, or null
//   readStatusForView()         reads the status for the Connection view; a
//                               failure there is kept as an error record
//   statusRecord()              {reply, mode} or {error, mode}, or null
//   needsSetup()                the live bot is in view and no key is stored
//   saveKey(form)               the save steps on one form's fields
//   onKeySaved(fn)              fn runs after every successful save
//
// The private key is write-only: it leaves the page only in the body of the
// POST, and nothing here keeps, logs or reports it.

import { ApiError } from './api.js';
import { store } from './store.js';

export const SAVE_TIMEOUT_MS = 30000;

export const SAVE_TEXTS = Object.freeze({
  bothRequired: 'Both fields are required.',
  verifying: 'Verifying with the exchange…',
  connected: 'Connected.',
});

// Replies that mean the bot in view was not reached at all: no reply, or a
// gateway in front of it (the server's proxy with that bot down). An engine
// that answers, even with a refusal, is the one to listen to: a key it
// refused must not be stored through the other bot.
const GATEWAY_STATUSES = new Set([502, 503, 504]);

function notReached(e) {
  return e instanceof ApiError && (e.status === 0 || GATEWAY_STATUSES.has(e.status));
}

function carriesStatus(e) {
  return e instanceof ApiError && e.status > 0;
}

export async function credRequest(path, options = {}) {
  try {
    return await store.api.request(path, options);
  } catch (first) {
    if (!notReached(first)) throw first;
    try {
      return await store.otherApi().request(path, options);
    } catch (second) {
      // The other bot was reached and refused: its reason is the one to show.
      throw carriesStatus(second) ? second : first;
    }
  }
}

// ---- the status ----

let record = null; // {reply, mode} | {error, mode} | null
let readsStarted = 0;
let readApplied = 0; // the newest read whose outcome is in `record`

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function messageOf(e) {
  return e && typeof e.message === 'string' ? e.message : String(e);
}

// One GET /credentials. Resolves to the reply, or to {failure} — never fails.
async function readStatus() {
  const read = ++readsStarted;
  const mode = store.mode;
  let outcome;
  try {
    const reply = await credRequest('/credentials');
    if (!isPlainObject(reply)) throw new Error('The bot sent an unreadable credential status.');
    outcome = { reply, mode };
  } catch (e) {
    outcome = { error: messageOf(e), mode };
  }
  // A read that finished after a newer one leaves the newer outcome in place.
  const newest = read > readApplied;
  return { outcome, newest, read };
}

function apply(read, outcome) {
  readApplied = read;
  record = outcome;
}

export function statusRecord() {
  return record;
}

export function currentStatus() {
  return record && record.reply ? record.reply : null;
}

export async function refreshStatus() {
  const { outcome, newest, read } = await readStatus();
  if (newest && outcome.reply) apply(read, outcome);
  return currentStatus();
}

// The Connection view's read: a failure becomes the error record the view
// shows, until a later read succeeds.
export async function readStatusForView() {
  const { outcome, newest, read } = await readStatus();
  if (newest) apply(read, outcome);
  return record;
}

export function needsSetup() {
  const status = currentStatus();
  return store.mode === 'live' && status !== null && status.configured === false;
}

// ---- saving a key ----

let saving = false;
const savedListeners = new Set();

export function onKeySaved(fn) {
  savedListeners.add(fn);
}

function say(message, text, tone = '') {
  message.textContent = text;
  message.classList.toggle('neg', tone === 'neg');
  message.classList.toggle('pos', tone === 'pos');
}

// form: {keyId, privateKey, button, message} — the fields, button and
// message line of one form. Resolves to whether a key was saved.
export async function saveKey(form) {
  if (saving) return false;
  const apiKeyId = form.keyId.value.trim();
  const privateKeyPem = form.privateKey.value.trim();
  if (apiKeyId === '' || privateKeyPem === '') {
    say(form.message, SAVE_TEXTS.bothRequired, 'neg');
    return false;
  }
  saving = true;
  form.button.disabled = true;
  say(form.message, SAVE_TEXTS.verifying);
  try {
    try {
      await credRequest('/credentials', {
        method: 'POST',
        body: { api_key_id: apiKeyId, private_key_pem: privateKeyPem },
        timeout: SAVE_TIMEOUT_MS,
      });
    } catch (e) {
      // The engine's own sentence, without the status in front of it.
      say(form.message, e instanceof ApiError && e.detail ? e.detail : messageOf(e), 'neg');
      return false;
    }
    form.privateKey.value = '';
    await refreshStatus();
    say(form.message, SAVE_TEXTS.connected, 'pos');
    await store.refresh();
    for (const fn of [...savedListeners]) {
      try {
        fn();
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
    return true;
  } finally {
    saving = false;
    form.button.disabled = false;
  }
}
