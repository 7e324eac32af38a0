// The start-up splash: a full-window overlay that shows, step by step, what
// the app is waiting for while an engine starts, with a way past it when the
// wait is long. Its markup is the page's own (index.html), so that the window
// can paint it before any script has run.

import { byId, setShown } from './dom.js';

export const DEFAULT_SUBTITLE = 'Getting your bot ready…';
export const SLOW_NOTE = 'Still working — the first launch after an update takes longer.';
const SLOW_NOTE_SECONDS = 20;
const SKIP_SECONDS = 45;
const TICK_MS = 1000;
const FADE_MS = 260;

const state = {
  parts: null, // the overlay's elements, found on first show
  keys: [], // the step keys, in order
  shown: false, // shown at least once
  done: false, // hidden or hiding
  skipped: false,
  startedAt: 0,
  slowNoted: false,
  ticker: null,
  fadeTimer: null,
};

function findParts() {
  const host = byId('splash');
  const steps = new Map([...host.querySelectorAll('.splash-step')].map((item) => [item.dataset.step, item]));
  const skip = host.querySelector('.splash-skip');
  skip.addEventListener('click', () => {
    state.skipped = true;
    hideSplash();
  });
  state.keys = [...steps.keys()];
  state.parts = {
    host,
    subtitle: host.querySelector('.splash-sub'),
    steps,
    elapsed: host.querySelector('.splash-elapsed'),
    note: host.querySelector('.splash-note'),
    skip,
  };
}

function clearTimers() {
  clearInterval(state.ticker);
  clearTimeout(state.fadeTimer);
  state.ticker = state.fadeTimer = null;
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
  if (!state.parts) findParts();
  clearTimers();
  const { host, steps, note, skip } = state.parts;
  state.shown = true;
  state.done = false;
  state.skipped = false;
  state.slowNoted = false;
  state.startedAt = Date.now();
  state.parts.subtitle.textContent = subtitle;
  const fromIndex = state.keys.indexOf(from);
  state.keys.forEach((key, i) => {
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
  const at = state.keys.indexOf(key);
  if (at === -1) return;
  state.keys.forEach((k, i) => {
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

// Marks every step done and fades the splash out with them (what it waited
// for is there: nothing more waits behind it).
export function finishSplash() {
  if (!state.shown || state.done) return;
  for (const item of state.parts.steps.values()) {
    item.classList.remove('active');
    item.classList.add('done');
  }
  state.parts.note.textContent = '';
  hideSplash();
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
