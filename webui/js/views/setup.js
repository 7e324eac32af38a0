// The Connection view: whether an exchange key is stored, and the forms to
// enter, replace or remove one. The credentials sheet and the status it
// shares with the view live in their own modules; this one re-exports what
// the page asks of both.
//
// Its markup is built with html: every outside string (the masked key id,
// the store's label, an error's message) is escaped.

import { credRequest, onKeySaved, readStatusForView, refreshStatus, statusRecord } from '../credentials.js';
import { confirmModal } from '../dialog.js';
import { html, trusted } from '../html.js';
import {
  keyFieldsHtml,
  keyStepsHtml,
  loadButtonHtml,
  messageHtml,
  saveButtonHtml,
  wireKeyForm,
} from '../key_form.js';
import { card, empty, metric, metricRow, note } from '../markup.js';
import { store } from '../store.js';

export { needsSetup, refreshStatus } from '../credentials.js';
export { openCredentialsModal } from '../credentials_sheet.js';

const FORM = 'setup';

export const SETUP_TEXTS = Object.freeze({
  readFailed: "Couldn't read credential status: ",
  simulationNotice: trusted(
    'This is the <b>simulation</b> bot. It runs the same code and the same live data feeds, but it can never ' +
      'place a real order — it has its own play-money balance and its own trade history, and it ignores any ' +
      'stored API key by design.<br><br>To connect a real account, switch to <b>Live</b> in the sidebar and ' +
      'open Connection there.',
  ),
  keySimulating: 'Key stored — simulating',
  keyLive: 'Connected — trading live',
  afterForm:
    "The key is checked against the exchange before it's saved, so you'll know straight away if something is " +
    'wrong. After connecting, the bot stays paused until you pick a strategy.',
  disconnectTitle: 'Disconnect the exchange?',
  disconnectBody:
    'Removes the stored API key from this computer. The bot drops back to simulation and stops trading for ' +
    'real. Open positions are left alone on the exchange.',
});

let container = null;
let replacing = false; // the user asked to replace the stored key
let drawnFor = null; // the bot in view when the view was last drawn
let wired = false;

function errorHtml(message) {
  return card('Connection', empty(`${SETUP_TEXTS.readFailed}${message}`));
}

function simulationHtml() {
  return card('Exchange connection', note(SETUP_TEXTS.simulationNotice));
}

function storedKeyHtml(status) {
  const label = status.backend_label || '';
  const figures = metricRow(
    metric('Status', status.paper_mode ? SETUP_TEXTS.keySimulating : SETUP_TEXTS.keyLive),
    metric('API key', status.api_key_id_masked || '—'),
    metric('Stored in', label || '—'),
  );
  return card(
    'Exchange connection',
    figures,
    note(
      `Your private key is stored in ${label || 'this computer'} and is never shown again or sent anywhere except ` +
        'the exchange.',
    ),
    html`<div class="quick-actions">
      <button id="setup-replace" class="btn" type="button">Replace key</button>
      <button id="setup-disconnect" class="btn red" type="button">Disconnect</button>
    </div>`,
  );
}

// Where a new key will be kept, this computer named once: a store's label
// that names it already ("a protected file on this computer") says it alone.
function keyPlace(label) {
  const place = label || 'your OS keychain';
  return place.includes('this computer') ? `in ${place}` : `on this computer in ${place}`;
}

function entryFormHtml(status) {
  const place = keyPlace(status && status.backend_label);
  const cancel = replacing && html`<button id="setup-cancel" class="btn ghost" type="button">Cancel</button>`;
  const form = card(
    'Connect your exchange account',
    note(
      'The bot trades through your own exchange account using an API key that you create. Until a key is added ' +
        `it can only run simulations. Your key is stored ${place} — it is never sent anywhere except to the ` +
        'exchange itself.',
    ),
    keyFieldsHtml(FORM, 7),
    html`<div class="quick-actions">${saveButtonHtml(FORM)}${loadButtonHtml(FORM)}${cancel}${messageHtml(FORM)}</div>`,
    note(SETUP_TEXTS.afterForm),
  );
  return html`${form}${card('Making the key on Kalshi', keyStepsHtml())}`;
}

// The first matching case: an error, the simulation notice, the stored key,
// else the entry form.
function viewHtml(record) {
  if (record && record.error !== undefined) return errorHtml(record.error);
  const status = record ? record.reply : null;
  if (status && status.simulation_locked === true && store.mode === 'paper') return simulationHtml();
  if (status && status.configured === true && !replacing) return storedKeyHtml(status);
  return entryFormHtml(status);
}

function draw() {
  if (!container) return;
  drawnFor = store.mode;
  container.innerHTML = viewHtml(statusRecord());
  const button = (id) => container.querySelector(`#${id}`);
  if (button('setup-save')) wireKeyForm(container, FORM);
  button('setup-cancel')?.addEventListener('click', cancelReplace);
  button('setup-replace')?.addEventListener('click', startReplace);
  button('setup-disconnect')?.addEventListener('click', disconnect);
}

function startReplace() {
  replacing = true;
  draw();
}

async function cancelReplace() {
  replacing = false;
  await refreshStatus();
  draw();
}

async function disconnect() {
  const yes = await confirmModal({
    title: SETUP_TEXTS.disconnectTitle,
    body: SETUP_TEXTS.disconnectBody,
    okLabel: 'Disconnect',
    danger: true,
  });
  if (!yes) return;
  try {
    await credRequest('/credentials', { method: 'DELETE' });
  } catch (e) {
    store.setActionError(e);
  }
  replacing = false;
  await refreshStatus();
  await store.refresh();
  draw();
}

// The view follows the bot in view while it is on screen: a turn to the
// other bot reads that bot's status and draws again.
function onStoreChange() {
  if (!container || container.classList.contains('hidden') || drawnFor === store.mode) return;
  replacing = false;
  drawnFor = store.mode;
  readStatusForView().then(draw);
}

function wireOnce() {
  if (wired) return;
  wired = true;
  store.subscribe(onStoreChange);
  onKeySaved(() => {
    replacing = false;
    draw();
  });
}

export async function renderSetup(el) {
  container = el;
  wireOnce();
  const record = statusRecord();
  // A status read for the other bot says nothing about the one in view.
  if (record === null || record.mode !== store.mode) {
    drawnFor = store.mode;
    await readStatusForView();
  }
  if (container === el) draw();
}
