// The start-up splash: a full-window overlay that shows, step by step, what
// the app is waiting for while an engine starts, with a way past it when the
// wait is long.

import { byId, element, setShown } from './dom.js';

export const SPLASH_STEPS = Object.freeze([
  { key: 'shell', label: 'Starting up' },
  { key: 'token', label: 'Reading your settings' },
  { key: 'engine', label: 'Launching the trading engine' },
  { key: 'port', label: 'Waiting for the engine to come online' },
  { key: 'connect', label: 'Connecting to your bot' },
]);

export const DEFAULT_SUBTITLE = 'Getting your bot ready…';
export const SLOW_NOTE = 'Still working — the first launch after an update takes longer.';
const SLOW_NOTE_SECONDS = 20;
const SKIP_SECONDS = 45;
const TICK_MS = 1000;
const FINISH_DELAY_MS = 350;
const FADE_MS = 260;

const state = {
  parts: null, // the overlay's elements, built on first show
  shown: false, // shown at least once
  done: false, // hidden or hiding
  skipped: false,
  startedAt: 0,
  slowNoted: false,
  ticker: null,
  finishTimer: null,
  fadeTimer: null,
};

function build() {
  const host = byId('splash');
  host.replaceChildren();
  const box = element('div', 'splash-box');
  const name = element('div', 'splash-name', 'Marrowind');
  const subtitle = element('div', 'splash-sub', DEFAULT_SUBTITLE);
  const list = element('ol', 'splash-steps');
  const steps = new Map();
  for (const { key, label } of SPLASH_STEPS) {
    const item = element('li', 'splash-step');
    item.dataset.step = key;
    item.append(element('span', 'splash-mark'), element('span', 'splash-label', label));
    list.append(item);
    steps.set(key, item);
  }
  const foot = element('div', 'splash-foot');
  const elapsed = element('span', 'splash-elapsed', '0s');
  const note = element('span', 'splash-note', '');
  foot.append(elapsed, note);
  const skip = element('button', 'btn ghost splash-skip hidden', 'Continue anyway');
  skip.type = 'button';
  skip.addEventListener('click', () => {
    state.skipped = true;
    hideSplash();
  });
  box.append(name, subtitle, list, foot, skip);
  host.append(box);
  state.parts = { host, subtitle, steps, elapsed, note, skip };
}

function clearTimers() {
  clearInterval(state.ticker);
  clearTimeout(state.finishTimer);
  clearTimeout(state.fadeTimer);
  state.ticker = state.finishTimer = state.fadeTimer = null;
}

function tick() {
  const { elapsed, note, skip } = state.parts;
  const seconds = Math.max(0, Math.floor((Date.now() - state.startedAt) / 1000));
  elapsed.textContent = `${seconds}s`;
  if (seconds >= SLOW_NOTE_SECONDS && !state.slowNoted) {
    state.slowNoted = true;
    note.textContent = SLOW_NOTE;
  }
  if (seconds >= SKIP_SECONDS) setShown(skip, true);
}

// Shows the splash afresh. `from` hides the steps before it (a start while
// the app runs shows only engine, port and connect).
export function showSplash({ subtitle = DEFAULT_SUBTITLE, from } = {}) {
  if (!state.parts) build();
  clearTimers();
  const { host, steps, note, skip } = state.parts;
  state.shown = true;
  state.done = false;
  state.skipped = false;
  state.slowNoted = false;
  state.startedAt = Date.now();
  state.parts.subtitle.textContent = subtitle;
  const fromIndex = SPLASH_STEPS.findIndex((s) => s.key === from);
  SPLASH_STEPS.forEach(({ key }, i) => {
    const item = steps.get(key);
    item.classList.remove('active', 'done');
    setShown(item, i >= Math.max(0, fromIndex));
  });
  note.textContent = '';
  setShown(skip, false);
  host.classList.remove('fading');
  setShown(host, true);
  tick();
  state.ticker = setInterval(tick, TICK_MS);
}

// Marks `key` active and every step before it done.
export function splashStep(key) {
  if (!state.parts || state.done) return;
  const at = SPLASH_STEPS.findIndex((s) => s.key === key);
  if (at === -1) return;
  SPLASH_STEPS.forEach(({ key: k }, i) => {
    const item = state.parts.steps.get(k);
    item.classList.toggle('done', i < at);
    item.classList.toggle('active', i === at);
  });
}

export function splashNote(text) {
  if (state.parts) state.parts.note.textContent = text || '';
}

export function splashSkipped() {
  return state.skipped;
}

// Marks every step done and hides the splash shortly after.
export function finishSplash() {
  if (!state.shown || state.done || state.finishTimer !== null) return;
  for (const item of state.parts.steps.values()) {
    item.classList.remove('active');
    item.classList.add('done');
  }
  state.parts.note.textContent = '';
  state.finishTimer = setTimeout(() => {
    state.finishTimer = null;
    hideSplash();
  }, FINISH_DELAY_MS);
}

// Fades the splash out and removes it from the layout.
export function hideSplash() {
  if (!state.parts) return;
  clearTimers();
  state.done = true;
  const { host } = state.parts;
  host.classList.add('fading');
  state.fadeTimer = setTimeout(() => {
    state.fadeTimer = null;
    setShown(host, false);
    host.classList.remove('fading');
  }, FADE_MS);
}
