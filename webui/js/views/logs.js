// The Logs view: the tail of the engine's log file, filtered and coloured,
// refreshed by its own poll while the view is shown. It is built once; its
// filter, auto-scroll, pause and last reply live for the page's life, so a
// later visit shows the last lines at once.
//
// A read belongs to the bot it was sent to (mode, address, token): one read
// runs at a time, a reply for a bot no longer in view is dropped, and the
// kept reply of another bot is never shown ("Loading…" until this bot's
// first read).
//
// Every log line and path is escaped (html.js).

import { Api } from '../api.js';
import { html } from '../html.js';
import { filterLines, linesHtml, logMeta } from '../log_lines.js';
import { store } from '../store.js';

export const POLL_MS = 3000;
export const LOG_LINES = 400;
export const LOADING_TEXT = 'Loading…';

const state = {
  filter: '',
  autoScroll: true,
  paused: false,
  last: null, // {target, reply} of the last read kept
  timer: null,
  container: null,
  read: null, // the read under way: {target, abort}
  paintedFor: null, // the bot the block was last painted for
  subscribed: false,
};

// The bot in view, as the store's client addresses it.
function currentTarget() {
  return JSON.stringify([store.mode, store.api.baseUrl, store.api.token]);
}

function part(id) {
  return state.container ? state.container.querySelector(`#${id}`) : null;
}

function missingHtml(path) {
  return html`<span class="muted">No log file at ${path}. The bot writes one when it's started through its run
    script.</span>`;
}

function scrollToEnd() {
  const block = part('logs-block');
  if (block) block.scrollTop = block.scrollHeight;
}

function paint() {
  const block = part('logs-block');
  const meta = part('logs-meta');
  if (!block || !meta) return;
  const target = currentTarget();
  state.paintedFor = target;
  const last = state.last && state.last.target === target ? state.last.reply : null;
  if (!last) {
    block.textContent = LOADING_TEXT;
    meta.textContent = '';
    return;
  }
  if (last.available === false) {
    block.innerHTML = missingHtml(last.path); // the meta line stays as it was
    return;
  }
  const kept = filterLines(last.lines, state.filter);
  meta.textContent = logMeta(kept.length, last.size);
  block.innerHTML = linesHtml(kept);
  if (state.autoScroll) scrollToEnd();
}

function keptReply(reply) {
  return {
    path: reply.path,
    size: reply.size,
    lines: Array.isArray(reply.lines) ? reply.lines.map((l) => String(l ?? '')) : [],
    available: reply.available !== false,
  };
}

// One read of the bot in view, unless paused, gone from the page, or one
// of this bot is already under way. A read of another bot is abandoned.
async function poll() {
  if (state.paused || !state.container || !state.container.isConnected) return;
  const target = currentTarget();
  if (state.read) {
    if (state.read.target === target) return;
    state.read.abort.abort();
  }
  const read = { target, abort: new AbortController() };
  state.read = read;
  let reply;
  try {
    reply = await new Api(store.api.baseUrl, store.api.token).logs(LOG_LINES, { signal: read.abort.signal });
  } catch {
    return; // a failed read keeps the last reply and shows nothing
  } finally {
    if (state.read === read) state.read = null;
  }
  // Dropped: another bot is in view now, or the user paused meanwhile.
  if (target !== currentTarget() || state.paused) return;
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return;
  state.last = { target, reply: keptReply(reply) };
  paint();
}

// A switch of bots while the view is shown: the other bot's lines go at
// once, and this bot's are read.
function onStoreChange() {
  if (state.timer === null || state.paintedFor === currentTarget()) return;
  paint();
  poll();
}

function setPill(id, on) {
  part(id)?.classList.toggle('active', on);
}

const LOGS_HTML = html`<div class="card logs-card">
  <div class="logs-head">
    <input id="logs-filter" class="logs-filter" type="text" placeholder="Filter…" autocomplete="off" spellcheck="false">
    <span id="logs-meta" class="logs-meta"></span>
    <div class="range-pills">
      <button id="logs-autoscroll" class="pill" type="button">Auto-scroll</button>
      <button id="logs-pause" class="pill" type="button">Pause</button>
      <button id="logs-clear" class="pill" type="button">Clear</button>
    </div>
  </div>
  <pre id="logs-block" class="logs-block"></pre>
</div>`;

function build(el) {
  el.innerHTML = LOGS_HTML;
  el.dataset.logsBuilt = '1';
  const filterBox = el.querySelector('#logs-filter');
  filterBox.value = state.filter;
  filterBox.addEventListener('input', () => {
    state.filter = filterBox.value;
    paint();
  });
  el.querySelector('#logs-autoscroll').addEventListener('click', () => {
    state.autoScroll = !state.autoScroll;
    setPill('logs-autoscroll', state.autoScroll);
    if (state.autoScroll) scrollToEnd();
  });
  el.querySelector('#logs-pause').addEventListener('click', () => {
    state.paused = !state.paused;
    setPill('logs-pause', state.paused);
  });
  el.querySelector('#logs-clear').addEventListener('click', () => {
    if (state.last) state.last = { ...state.last, reply: { ...state.last.reply, lines: [] } };
    paint();
  });
  if (!state.subscribed) {
    state.subscribed = true;
    store.subscribe(onStoreChange);
  }
}

export function renderLogs(el) {
  state.container = el;
  if (!el.dataset.logsBuilt) build(el);
  setPill('logs-autoscroll', state.autoScroll);
  setPill('logs-pause', state.paused);
  paint();
  stopLogs();
  poll();
  state.timer = setInterval(poll, POLL_MS);
}

export function stopLogs() {
  if (state.timer !== null) clearInterval(state.timer);
  state.timer = null;
}
