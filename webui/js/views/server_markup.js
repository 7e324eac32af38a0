// The server screen's markup from its state: the browser view, the set-up
// view and the connected view. Every outside string is escaped here; the
// result, the logs and the phone link go into their boxes as text
// afterwards (server.js), so they appear here only as empty boxes.

import { escapeHtml } from '../format.js';
import { healthShown } from './server_health.js';
import { state } from './server_state.js';
import * as T from './server_texts.js';

const RESULT_BOX = 'srv-result';
export const BOXES = Object.freeze({
  result: RESULT_BOX,
  installLog: 'srv-install-log',
  botLog: 'srv-bot-log',
  phoneLink: 'srv-phone-link',
  qr: 'srv-qr',
  qrBody: 'srv-qr-body',
  address: 'srv-address',
});

function card(title, inner) {
  return `<div class="card"><div class="card-title">${escapeHtml(title)}</div>${inner}</div>`;
}

function disabledIf(flag) {
  return flag ? ' disabled' : '';
}

function button(action, label, look, disabled = false, id = '') {
  const idAttr = id ? ` id="${id}"` : '';
  return (
    `<button${idAttr} class="btn ${look}" type="button" data-action="${action}"${disabledIf(disabled)}>` +
    `${escapeHtml(label)}</button>`
  );
}

function resultBox() {
  if (!state.result) return '';
  return `<div id="${RESULT_BOX}" class="notice${state.result.ok ? '' : ' red'}"></div>`;
}

// The install's outcome and output; withResult false when the view shows the
// result elsewhere.
function progressHtml({ withResult }) {
  if (!state.installing && state.installLog === '' && !state.result) return '';
  let html = '<div class="srv-progress">';
  if (withResult) html += resultBox();
  if (state.installLog !== '') {
    const label = state.installing ? T.LOG_LABEL_WORKING : T.LOG_LABEL_DONE;
    html += `<div class="srv-label">${escapeHtml(label)}</div><pre id="${BOXES.installLog}" class="srv-log"></pre>`;
  }
  return `${html}</div>`;
}

// ---- browser ----

function serverAddressOf(url) {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export function browserHtml(remoteUrl) {
  let html = `<p class="tab-intro">${escapeHtml(T.BROWSER_INTRO)}</p>`;
  if (remoteUrl) {
    html += card(T.BROWSER_CARD_TITLE, `<p class="card-note">${T.browserCardHtml(escapeHtml(serverAddressOf(remoteUrl)))}</p>`);
  }
  return html;
}

// ---- set-up ----

function keyHtml() {
  if (state.keyError !== null) return `<div class="notice red">${escapeHtml(state.keyError)}</div>`;
  const key = state.publicKey;
  return (
    '<div class="srv-key-row">' +
    `<code id="srv-key" class="srv-key${key ? '' : ' muted'}">${escapeHtml(key ?? T.KEY_WAITING)}</code>` +
    button('copy-key', T.COPY, 'small ghost', !key, 'srv-copy-key') +
    '</div>'
  );
}

function rentCard() {
  const steps = T.RENT_STEPS_HTML.map((step) => `<li>${step}</li>`).join('');
  return card(
    T.RENT_TITLE,
    `<p class="card-note">${escapeHtml(T.RENT_TEXT)}</p><ol class="srv-steps">${steps}</ol>` +
      `<div class="srv-label">${escapeHtml(T.KEY_LABEL)}</div>${keyHtml()}` +
      `<p class="card-note srv-small">${T.KEY_NOTE_HTML}</p>`,
  );
}

function putCard() {
  const { bring, installing } = state;
  const address =
    `<label class="srv-field"><span class="srv-label">${T.ADDRESS_LABEL_HTML}</span>` +
    `<input id="${BOXES.address}" class="srv-address" type="text" autocomplete="off" spellcheck="false" ` +
    `placeholder="${T.EXAMPLE_ADDRESS}" value="${escapeHtml(state.address)}"${disabledIf(installing)}></label>` +
    `<p class="card-note">${T.ADDRESS_HINT_HTML}</p><p class="card-note srv-small">${T.ADDRESS_NOTE_HTML}</p>`;
  const bringSwitch =
    `<label class="srv-switch-row"><span class="srv-label">${escapeHtml(T.BRING_LABEL)}</span>` +
    `<button id="srv-bring" class="switch${bring ? ' on' : ''}" type="button" role="switch" ` +
    `aria-checked="${bring}" data-action="bring"></button></label>` +
    `<p class="card-note">${escapeHtml(T.BRING_TEXT)}</p>` +
    (bring ? '' : `<div class="notice red">${T.BRING_OFF_HTML}</div>`);
  const go =
    `<div class="notice amber">${T.ONE_PLACE_HTML}</div>` +
    button('install', installing ? T.INSTALLING_BUTTON : T.INSTALL_BUTTON, 'primary', installing || !state.publicKey, 'srv-install');
  return card(T.PUT_TITLE, address + bringSwitch + go + progressHtml({ withResult: true }));
}

export function setupHtml() {
  return `<p class="tab-intro">${escapeHtml(T.SETUP_INTRO)}</p>${rentCard()}${putCard()}`;
}

// ---- connected ----

function metric(label, valueHtml) {
  return (
    `<div class="metric"><div class="metric-label">${escapeHtml(label)}</div>` +
    `<div class="metric-value">${valueHtml}</div></div>`
  );
}

function healthFigure(mode) {
  const { text, tone } = healthShown(state.health[mode], mode);
  return `<span id="srv-health-${mode}" class="${tone}">${escapeHtml(text)}</span>`;
}

function serverCard() {
  const record = state.record;
  const figures =
    metric(T.FIGURE_LABELS.address, escapeHtml(record.host ?? '')) +
    metric(T.FIGURE_LABELS.version, escapeHtml(record.version ? record.version : '?')) +
    metric(T.FIGURE_LABELS.live, healthFigure('live')) +
    metric(T.FIGURE_LABELS.paper, healthFigure('paper'));
  const overall = state.health.error ? `<div id="srv-health-error" class="notice amber">${escapeHtml(state.health.error)}</div>` : '';
  const controls = [
    ['check', T.BUTTONS.check, 'ghost'],
    ['restartLive', T.BUTTONS.restartLive, 'ghost'],
    ['restartPaper', T.BUTTONS.restartPaper, 'ghost'],
    ['liveLog', T.BUTTONS.liveLog, 'ghost'],
    ['update', T.BUTTONS.update, 'primary'],
  ]
    .map(([action, label, look]) => button(action, label, `small ${look}`, state.installing))
    .join('');
  const botLog = state.botLog ? `<pre id="${BOXES.botLog}" class="srv-log"></pre>` : '';
  const showProgress = state.installing || (state.installLog !== '' && !(state.result && state.result.ok));
  return card(
    T.SERVER_TITLE,
    `<div class="metric-row">${figures}</div>${overall}<div class="quick-actions srv-actions">${controls}</div>` +
      resultBox() +
      botLog +
      (showProgress ? progressHtml({ withResult: false }) : ''),
  );
}

function keyCard() {
  return card(T.KEY_TITLE, `<p class="card-note">${T.KEY_HOME_HTML}</p><p class="card-note srv-small">${escapeHtml(T.KEY_LOST)}</p>`);
}

function phoneCard() {
  return card(
    T.PHONE_TITLE,
    `<p class="card-note">${T.PHONE_TEXT_HTML}</p>` +
      `<details id="${BOXES.qr}" class="srv-qr-wrap"${state.qrOpen ? ' open' : ''}>` +
      `<summary><span class="btn small ghost">${escapeHtml(T.SHOW_CODE)}</span></summary>` +
      `<div id="${BOXES.qrBody}" class="srv-qr-body"></div></details>` +
      `<div class="srv-key-row"><code id="${BOXES.phoneLink}" class="srv-key"></code>` +
      `${button('copy-link', T.COPY_LINK, 'small ghost', false, 'srv-copy-link')}</div>` +
      `<div class="notice amber">${escapeHtml(T.PHONE_WARNING)}</div>`,
  );
}

function leaveCard() {
  const busy = state.working || state.installing;
  return card(
    T.LEAVE_TITLE,
    `<p class="card-note">${T.LEAVE_TEXT_HTML}</p><p class="card-note srv-small">${escapeHtml(T.LEAVE_NOTE)}</p>` +
      `<div class="quick-actions">${button('moveBack', T.MOVE_BACK, 'amber', busy)}${button('forget', T.FORGET, 'red', busy)}</div>`,
  );
}

export function connectedHtml() {
  return `<p class="tab-intro">${escapeHtml(T.CONNECTED_INTRO)}</p>${serverCard()}${keyCard()}${phoneCard()}${leaveCard()}`;
}
