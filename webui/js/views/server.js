// The "Run on a server" view. In a browser it only explains; in the desktop
// window it walks the user through renting a server and installing the bots
// there, then becomes the server's control panel. It renders itself: on
// entry and after its own actions and checks, never on the store's poll.

import { inShell, serverInfo, serverKey } from '../bridge.js';
import { cleanLog } from '../install_log.js';
import { phoneLink } from '../phone_link.js';
import { qrCodeSvg } from '../qr_code.js';
import { preserveFocus } from '../render.js';
import { store } from '../store.js';
import { controlAction, copyText, disconnect, ACTIONS } from './server_actions.js';
import { checkHealth } from './server_health.js';
import { install } from './server_install.js';
import { BOXES, browserHtml, connectedHtml, setupHtml } from './server_markup.js';
import { NOT_LOADED, reasonText, recordOf, setDrawHooks, state } from './server_state.js';
import { COPY, COPY_LINK, EMPTY_LOG } from './server_texts.js';

// A box within this many pixels of its bottom follows new output.
export const FOLLOW_SLACK_PX = 20;

let container = null;
const wired = new WeakSet();
let loadingRecord = null;
let fetchingKey = null;
let qrMade = { link: null, svg: null };

function viewKind() {
  if (!inShell()) return 'browser';
  if (state.record === NOT_LOADED) return 'loading';
  return state.record ? 'connected' : 'setup';
}

function markup(kind) {
  if (kind === 'browser') return browserHtml(store.isRemote ? store.settings.remote.url : null);
  if (kind === 'connected') return connectedHtml();
  if (kind === 'setup') return setupHtml();
  return '';
}

function setText(root, id, text) {
  const el = root.querySelector(`#${id}`);
  if (el) el.textContent = text;
}

function placeQr(body, svg) {
  body.innerHTML = svg;
  const drawing = body.firstElementChild;
  if (drawing) drawing.classList.add('srv-qr');
}

// The phone code, made when its fold-out is open (the generator is loaded
// on the first one); the body stays empty when no code can be made.
async function drawQr(root) {
  const body = root.querySelector(`#${BOXES.qrBody}`);
  if (!body || !state.qrOpen || !state.record) return;
  const link = phoneLink(state.record);
  if (qrMade.link === link) {
    placeQr(body, qrMade.svg);
    return;
  }
  const svg = await qrCodeSvg(link);
  if (svg === null) return;
  qrMade = { link, svg };
  if (body.isConnected && state.qrOpen && phoneLink(state.record ?? {}) === link) placeQr(body, svg);
}

function paint(root) {
  // A press on the fold-out opens it at once but tells us only later (toggle
  // is queued); a redraw in between must not shut it again.
  const fold = root.querySelector(`#${BOXES.qr}`);
  if (fold instanceof HTMLDetailsElement) state.qrOpen = fold.open;
  const kind = viewKind();
  root.innerHTML = markup(kind);
  if (state.result) setText(root, BOXES.result, state.result.text);
  setText(root, BOXES.installLog, cleanLog(state.installLog));
  if (state.botLog) setText(root, BOXES.botLog, state.botLog.text === '' ? EMPTY_LOG : state.botLog.text);
  if (kind === 'connected') {
    setText(root, BOXES.phoneLink, phoneLink(state.record));
    drawQr(root);
  }
  const log = root.querySelector(`#${BOXES.installLog}`);
  if (log) log.scrollTop = log.scrollHeight;
}

function draw() {
  if (container) preserveFocus(container, paint);
}

// New installer output into its box: a box at its bottom follows, one the
// user scrolled up stays where it is.
function drawLog() {
  const box = container && container.querySelector(`#${BOXES.installLog}`);
  if (!box) {
    draw();
    return;
  }
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_SLACK_PX;
  box.textContent = cleanLog(state.installLog);
  if (atBottom) box.scrollTop = box.scrollHeight;
}

setDrawHooks({ draw, drawLog });

function onClick(event) {
  const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
  if (!target || target.disabled) return;
  const action = target.dataset.action;
  if (ACTIONS.includes(action)) controlAction(action);
  else if (action === 'install') install(state.address, state.bring);
  else if (action === 'bring') {
    state.bring = !state.bring;
    draw();
  } else if (action === 'copy-key' && state.publicKey) copyText(target, state.publicKey, COPY);
  else if (action === 'copy-link' && state.record) copyText(target, phoneLink(state.record), COPY_LINK);
  else if (action === 'moveBack') disconnect(true);
  else if (action === 'forget') disconnect(false);
}

function onInput(event) {
  if (event.target instanceof HTMLInputElement && event.target.id === BOXES.address) {
    state.address = event.target.value;
  }
}

function onToggle(event) {
  const details = event.target;
  if (!(details instanceof HTMLDetailsElement) || details.id !== BOXES.qr || !details.isConnected) return;
  state.qrOpen = details.open;
  if (details.open) drawQr(container);
}

function wire(el) {
  if (wired.has(el)) return;
  wired.add(el);
  el.addEventListener('click', onClick);
  el.addEventListener('input', onInput);
  el.addEventListener('toggle', onToggle, true); // toggle does not bubble
}

function loadRecord() {
  if (!loadingRecord) {
    loadingRecord = serverInfo()
      .then((reply) => recordOf(reply), () => null)
      .then((record) => {
        if (state.record === NOT_LOADED) state.record = record;
      });
  }
  return loadingRecord;
}

function fetchKey() {
  if (!fetchingKey) {
    fetchingKey = serverKey()
      .then(
        (key) => {
          const text = String(key ?? '').trim();
          if (text !== '') state.publicKey = text;
        },
        (reason) => {
          state.keyError = reasonText(reason);
        },
      )
      .finally(() => {
        fetchingKey = null;
        draw();
      });
  }
  return fetchingKey;
}

async function enter() {
  if (state.record === NOT_LOADED) await loadRecord();
  if (!state.record && !state.publicKey && state.keyError === null) fetchKey();
  if (state.record) checkHealth();
  draw();
}

export function renderServer(el) {
  container = el;
  wire(el);
  draw();
  if (inShell()) enter();
}
