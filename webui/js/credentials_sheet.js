// The credentials sheet: the Connection view's entry form as an overlay in
// the sheet host, opened when the user turns to the live bot and no key is
// stored. One at a time; a request to open it while it is open is ignored.
// Closing it ("Not now" or a saved key) empties it, the key fields with it.

import { byId, setShown } from './dom.js';
import { html } from './html.js';
import {
  keyFieldsHtml,
  keyStepsHtml,
  loadButtonHtml,
  messageHtml,
  saveButtonHtml,
  wireKeyForm,
} from './key_form.js';
import { store } from './store.js';

const FORM = 'cred';

export const SHEET_TEXTS = Object.freeze({
  title: 'Connect your exchange account',
  intro:
    'The bot trades through your own account using an API key that you create. Until a key is added the live ' +
    'bot can only simulate — it cannot place an order. Your key is stored on this computer and is never sent ' +
    'anywhere except the exchange.',
  howTo: 'How to make the key on Kalshi',
});

let sheet = null; // {element, form} while open

// The form scrolls inside the sheet; below it the message line and the two
// buttons stay in view, whatever the window's height.
function sheetHtml() {
  return html`<div class="cred-sheet" role="dialog" aria-modal="true" aria-labelledby="cred-title">
    <div class="cred-sheet-body">
      <div id="cred-title" class="cred-sheet-title">${SHEET_TEXTS.title}</div>
      <p class="cred-sheet-text">${SHEET_TEXTS.intro}</p>
      <details class="key-howto" open><summary>${SHEET_TEXTS.howTo}</summary>${keyStepsHtml()}</details>
      ${keyFieldsHtml(FORM, 6)}
      <div class="quick-actions">${loadButtonHtml(FORM)}</div>
    </div>
    <div class="cred-actions">
      ${messageHtml(FORM)}
      <button id="cred-not-now" class="btn ghost" type="button">Not now</button>
      ${saveButtonHtml(FORM)}
    </div>
  </div>`;
}

function emptyFields(instance) {
  instance.form.keyId.value = '';
  instance.form.privateKey.value = '';
}

// Open only while its element is still in the host: another sheet drawn into
// the host since then has closed this one (its fields emptied all the same).
export function credentialsSheetOpen() {
  if (sheet && !sheet.element.isConnected) {
    emptyFields(sheet);
    sheet = null;
  }
  return sheet !== null;
}

function close(instance) {
  if (sheet !== instance) return;
  sheet = null;
  emptyFields(instance);
  const host = byId('picker');
  if (instance.element.isConnected) {
    host.replaceChildren();
    setShown(host, false);
  }
}

async function afterSave(instance, saved, onSaved) {
  if (!(await saved) || sheet !== instance) return;
  close(instance);
  if (typeof onSaved === 'function') {
    try {
      await onSaved();
    } catch (e) {
      store.setActionError(e);
    }
  }
  store.emit();
}

// Opens the sheet; `onSaved`, when given, runs after a key has been saved.
export function openCredentialsModal(onSaved) {
  if (credentialsSheetOpen()) return;
  const host = byId('picker');
  if (!host) return;
  host.innerHTML = sheetHtml();
  const element = host.querySelector('.cred-sheet');
  const instance = { element, form: null };
  instance.form = wireKeyForm(element, FORM, (saved) => afterSave(instance, saved, onSaved));
  element.querySelector('#cred-not-now').addEventListener('click', () => {
    close(instance);
    store.setMode('paper');
  });
  sheet = instance;
  setShown(host, true);
}
