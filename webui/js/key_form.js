// The pieces the Connection view and the credentials sheet share: the steps
// for making a key on the exchange, the two key fields, and a form's wiring
// ("Load from file…" reads the chosen file in the page; "Connect & verify"
// runs the save on that form's own fields).
//
// The markup is built with html; the only outside value, the form's id
// prefix, comes from this page's own code.

import { saveKey } from './credentials.js';
import { html } from './html.js';

export const EXCHANGE_SITE = 'kalshi.com';
export const EXCHANGE_PROFILE_PAGE = 'kalshi.com/account/profile';

const PEM_PLACEHOLDER = '-----BEGIN PRIVATE KEY-----\n…\n-----END PRIVATE KEY-----';
export const KEY_FILE_TYPES = '.pem,.key,.txt';
export const FILE_UNREADABLE = "That file couldn't be read. Pick the .pem or .key file Kalshi gave you.";

export function keyStepsHtml() {
  const steps = [
    html`Sign in at <b>${EXCHANGE_SITE}</b> (the real site — keys made on Kalshi's <i>demo</i> site won't work
      here).`,
    html`Click your <b>profile icon</b> at the top right, then <b>Account &amp; security</b>. (Or go straight to
      <b>${EXCHANGE_PROFILE_PAGE}</b>.)`,
    html`Scroll to <b>API Keys</b> and click <b>Create Key</b>.`,
    html`Give it any name, e.g. <i>Marrowind</i>. Leave the key type on <b>Ed25519</b> (the default) —
      <b>RSA</b> works too.`,
    html`Leave <b>Read only</b> unticked. The bot has to be able to place and cancel orders.`,
    html`Click <b>Create</b>. Kalshi shows a <b>Key ID</b> and a <b>private key</b> (it may also download it as a
      file). Copy the Key ID into the first box below, and paste the whole private key — from
      <code>-----BEGIN</code> to <code>KEY-----</code> — into the second, or use <b>Load from file…</b>.`,
  ];
  return html`<ol class="key-steps">${steps.map((step) => html`<li>${step}</li>`)}</ol>
    <p class="card-note">Kalshi shows the private key <b>only once</b> and doesn't keep a copy. If you lose it,
      delete that key on Kalshi and make a new one. Deleting the key on Kalshi cuts the bot off instantly, any
      time you like.</p>`;
}

// The "API key ID" field and the "Private key file contents" area with
// `rows` lines. Neither is remembered, completed or spell-checked.
export function keyFieldsHtml(prefix, rows) {
  const quiet = html`autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false"`;
  return html`<label class="cred-field">
      <span class="cred-label">API key ID</span>
      <input id="${prefix}-key-id" type="text" ${quiet} placeholder="00000000-0000-0000-0000-000000000000">
    </label>
    <label class="cred-field">
      <span class="cred-label">Private key file contents</span>
      <textarea id="${prefix}-key-pem" class="mono" rows="${rows}" ${quiet} placeholder="${PEM_PLACEHOLDER}"></textarea>
    </label>`;
}

// "Load from file…" with its hidden chooser.
export function loadButtonHtml(prefix) {
  return html`<button id="${prefix}-load" class="btn ghost" type="button">Load from file…</button>
    <input id="${prefix}-file" class="hidden" type="file" accept="${KEY_FILE_TYPES}">`;
}

export function saveButtonHtml(prefix) {
  return html`<button id="${prefix}-save" class="btn primary" type="button">Connect &amp; verify</button>`;
}

export function messageHtml(prefix) {
  return html`<span id="${prefix}-msg" class="cred-msg"></span>`;
}

function say(message, text) {
  message.textContent = text;
  message.classList.remove('pos');
  message.classList.add('neg');
}

// The form inside `root` whose ids start with `prefix`: {keyId, privateKey,
// button, message}. "Load from file…" is wired here; `onSave` is called by
// "Connect & verify" with the save's outcome promise.
export function wireKeyForm(root, prefix, onSave = () => {}) {
  const part = (name) => root.querySelector(`#${prefix}-${name}`);
  const form = { keyId: part('key-id'), privateKey: part('key-pem'), button: part('save'), message: part('msg') };
  const chooser = part('file');
  part('load').addEventListener('click', () => chooser.click());
  chooser.addEventListener('change', async () => {
    const file = chooser.files && chooser.files[0];
    chooser.value = ''; // the same file may be chosen again
    if (!file) return;
    try {
      form.privateKey.value = await file.text();
    } catch {
      say(form.message, FILE_UNREADABLE);
    }
  });
  form.button.addEventListener('click', () => onSave(saveKey(form)));
  return form;
}
