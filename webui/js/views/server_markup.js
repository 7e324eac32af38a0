// The server screen's markup from its state: the browser view, the set-up
// view and the connected view, built with html (every outside string
// escaped). The result, the logs and the phone link go into their boxes as
// text afterwards (server.js), so they appear here only as empty boxes.

import { html } from '../html.js';
import { card, metric, metricRow, note } from '../markup.js';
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

function disabledIf(flag) {
  return flag ? ' disabled' : '';
}

function button(action, label, look, disabled = false, id = '') {
  return html`<button${id && html` id="${id}"`} class="btn ${look}" type="button" data-action="${action}"
    ${disabledIf(disabled)}>${label}</button>`;
}

function resultBox() {
  return state.result && html`<div id="${RESULT_BOX}" class="notice${state.result.ok ? '' : ' red'}"></div>`;
}

// The install's outcome and output; withResult false when the view shows the
// result elsewhere.
function progressHtml({ withResult }) {
  if (!state.installing && state.installLog === '' && !state.result) return '';
  const log = state.installLog !== '' &&
    html`<div class="srv-label">${state.installing ? T.LOG_LABEL_WORKING : T.LOG_LABEL_DONE}</div>
      <pre id="${BOXES.installLog}" class="srv-log"></pre>`;
  return html`<div class="srv-progress">${withResult && resultBox()}${log}</div>`;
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
  const intro = html`<p class="tab-intro">${T.BROWSER_INTRO}</p>`;
  return html`${intro}${remoteUrl && card(T.BROWSER_CARD_TITLE, note(T.browserCardHtml(serverAddressOf(remoteUrl))))}`;
}

// ---- set-up ----

function keyHtml() {
  if (state.keyError !== null) return html`<div class="notice red">${state.keyError}</div>`;
  const key = state.publicKey;
  return html`<div class="srv-key-row">
    <code id="srv-key" class="srv-key${key ? '' : ' muted'}">${key ?? T.KEY_WAITING}</code>
    ${button('copy-key', T.COPY, 'small ghost', !key, 'srv-copy-key')}
  </div>`;
}

function rentCard() {
  return card(
    T.RENT_TITLE,
    note(T.RENT_TEXT),
    html`<ol class="srv-steps">${T.RENT_STEPS_HTML.map((step) => html`<li>${step}</li>`)}</ol>`,
    html`<div class="srv-label">${T.KEY_LABEL}</div>`,
    keyHtml(),
    note(T.KEY_NOTE_HTML, 'srv-small'),
  );
}

function putCard() {
  const { bring, installing } = state;
  const field = html`<input id="${BOXES.address}" class="srv-address" type="text" autocomplete="off" spellcheck="false"
    placeholder="${T.EXAMPLE_ADDRESS}" value="${state.address}"${disabledIf(installing)}>`;
  const toggle = html`<button id="srv-bring" class="switch${bring ? ' on' : ''}" type="button" role="switch"
    aria-checked="${String(bring)}" data-action="bring"></button>`;
  return card(
    T.PUT_TITLE,
    html`<label class="srv-field"><span class="srv-label">${T.ADDRESS_LABEL_HTML}</span>${field}</label>`,
    note(T.ADDRESS_HINT_HTML),
    note(T.ADDRESS_NOTE_HTML, 'srv-small'),
    html`<label class="srv-switch-row"><span class="srv-label">${T.BRING_LABEL}</span>${toggle}</label>`,
    note(T.BRING_TEXT),
    !bring && html`<div class="notice red">${T.BRING_OFF_HTML}</div>`,
    html`<div class="notice amber">${T.ONE_PLACE_HTML}</div>`,
    button(
      'install',
      installing ? T.INSTALLING_BUTTON : T.INSTALL_BUTTON,
      'primary',
      installing || !state.publicKey,
      'srv-install',
    ),
    progressHtml({ withResult: true }),
  );
}

export function setupHtml() {
  return html`<p class="tab-intro">${T.SETUP_INTRO}</p>${rentCard()}${putCard()}`;
}

// ---- connected ----

function healthFigure(mode) {
  const { text, tone } = healthShown(state.health[mode], mode);
  return html`<span id="srv-health-${mode}" class="${tone}">${text}</span>`;
}

const CONTROLS = Object.freeze([
  ['check', T.BUTTONS.check, 'ghost'],
  ['restartLive', T.BUTTONS.restartLive, 'ghost'],
  ['restartPaper', T.BUTTONS.restartPaper, 'ghost'],
  ['liveLog', T.BUTTONS.liveLog, 'ghost'],
  ['update', T.BUTTONS.update, 'primary'],
]);

function serverCard() {
  const record = state.record;
  const figures = metricRow(
    metric(T.FIGURE_LABELS.address, record.host ?? ''),
    metric(T.FIGURE_LABELS.version, record.version ? record.version : '?'),
    metric(T.FIGURE_LABELS.live, healthFigure('live')),
    metric(T.FIGURE_LABELS.paper, healthFigure('paper')),
  );
  const overall =
    state.health.error && html`<div id="srv-health-error" class="notice amber">${state.health.error}</div>`;
  const controls = CONTROLS.map(([action, label, look]) => button(action, label, `small ${look}`, state.installing));
  const showProgress = state.installing || (state.installLog !== '' && !(state.result && state.result.ok));
  return card(
    T.SERVER_TITLE,
    figures,
    overall,
    html`<div class="quick-actions srv-actions">${controls}</div>`,
    resultBox(),
    state.botLog && html`<pre id="${BOXES.botLog}" class="srv-log"></pre>`,
    showProgress && progressHtml({ withResult: false }),
  );
}

function keyCard() {
  return card(T.KEY_TITLE, note(T.KEY_HOME_HTML), note(T.KEY_LOST, 'srv-small'));
}

function phoneCard() {
  return card(
    T.PHONE_TITLE,
    note(T.PHONE_TEXT_HTML),
    html`<details id="${BOXES.qr}" class="srv-qr-wrap"${state.qrOpen ? ' open' : ''}>
      <summary><span class="btn small ghost">${T.SHOW_CODE}</span></summary>
      <div id="${BOXES.qrBody}" class="srv-qr-body"></div>
    </details>`,
    html`<div class="srv-key-row">
      <code id="${BOXES.phoneLink}" class="srv-key"></code>
      ${button('copy-link', T.COPY_LINK, 'small ghost', false, 'srv-copy-link')}
    </div>`,
    html`<div class="notice amber">${T.PHONE_WARNING}</div>`,
  );
}

function leaveCard() {
  const busy = state.working || state.installing;
  return card(
    T.LEAVE_TITLE,
    note(T.LEAVE_TEXT_HTML),
    note(T.LEAVE_NOTE, 'srv-small'),
    html`<div class="quick-actions">
      ${button('moveBack', T.MOVE_BACK, 'amber', busy)}
      ${button('forget', T.FORGET, 'red', busy)}
    </div>`,
  );
}

export function connectedHtml() {
  return html`<p class="tab-intro">${T.CONNECTED_INTRO}</p>${serverCard()}${keyCard()}${phoneCard()}${leaveCard()}`;
}
