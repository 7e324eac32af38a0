// Start-up: inside the desktop window the page waits on the splash for the
// simulation engine and connects by itself; in a browser it follows a server
// link, a saved token, or shows the connect gate.

import { configureFrom, endpoints, inShell, onEngineReady } from './bridge.js';
import { showApp } from './dom.js';
import { showGate } from './gate.js';
import {
  finishSplash,
  hideSplash,
  showSplash,
  splashNote,
  splashSkipped,
  splashStep,
} from './splash.js';
import { store } from './store.js';
import { refreshStatus } from './views/setup.js';

export const BOOT_TEXTS = Object.freeze({
  launchNote: 'This is the slow part — it only happens at launch.',
  stillStarting:
    'The trading engine is still starting — this window will connect on its own as soon as it is up.',
  savedSettingsUnreachable: 'Could not reach the bot with your saved settings.',
});

const WINDOW_ATTEMPTS = 60;
const ATTEMPT_PAUSE_MS = 1000;
const SAVED_SETTINGS_GRACE_MS = 4000;
const SERVER_PATH = /^\/(live|paper)\/ui(\/|$)/;

// The pause between two attempts, cut short when the shell reports an engine
// ready (one reported since the last pause counts too).
async function engineReadyPause() {
  let reported = false;
  let wake = null;
  const stop = await onEngineReady(() => {
    reported = true;
    if (wake) wake();
  });
  const pause = (ms) =>
    new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        wake = null;
        reported = false;
        resolve();
      };
      const timer = setTimeout(done, ms);
      wake = done;
      if (reported) done();
    });
  return { pause, stop };
}

function hasPort(endpoint) {
  return Boolean(endpoint) && typeof endpoint.port === 'number' && endpoint.port > 0;
}

async function readCredentialStatus() {
  try {
    await refreshStatus();
  } catch {
    // The credential status is read again later; start-up goes on.
  }
}

// Waits up to 60 attempts for the shell to report a usable simulation engine
// (or the user's server); an attempt follows the one before as soon as the
// shell reports an engine ready. Resolves to true when the store points at it.
// The first attempt is sent before anything else is awaited, so that its reply
// is on its way while the page lays itself out.
async function waitForEngines() {
  const firstReply = endpoints();
  const between = await engineReadyPause();
  try {
    return await attemptUntilConnected(between.pause, firstReply);
  } finally {
    between.stop();
  }
}

async function attemptUntilConnected(pause, firstReply) {
  let noted = false;
  for (let attempt = 0; attempt < WINDOW_ATTEMPTS; attempt += 1) {
    if (splashSkipped()) return false;
    const reply = await (attempt === 0 ? firstReply : endpoints());
    if (reply && reply.server && reply.server.url) {
      splashStep('connect');
      if (configureFrom(store, reply, true)) return true;
    }
    if (!reply || !reply.token) {
      splashStep('token');
    } else if (!reply.sim || !reply.sim.running) {
      splashStep('engine');
    } else if (!hasPort(reply.sim)) {
      splashStep('port');
      if (!noted) {
        noted = true;
        splashNote(BOOT_TEXTS.launchNote);
      }
    } else if (configureFrom(store, reply, true)) {
      return true;
    }
    await pause(ATTEMPT_PAUSE_MS);
  }
  return false;
}

async function bootInWindow() {
  showApp();
  showSplash();
  splashStep('shell');
  const ready = await waitForEngines();
  splashNote('');
  if (ready) splashStep('connect');
  store.setMode('paper');
  // The credential status is read beside the first poll, never waited for: the first
  // screen (the simulation bot's) shows nothing of it, and without an engine the read
  // can only wait out its time-outs. The splash waits for the first poll alone.
  readCredentialStatus();
  // The poll's timer starts beside the first refresh, not with a second one right after it.
  const firstPoll = ready ? store.refresh() : null;
  store.start();
  if (ready) {
    await firstPoll;
    finishSplash();
  } else {
    hideSplash();
    if (!splashSkipped()) store.setPollError(BOOT_TEXTS.stillStarting);
  }
}

// The token of a "#token=..." address fragment, or "".
function fragmentToken() {
  return new URLSearchParams(window.location.hash.slice(1)).get('token') || '';
}

async function bootInBrowser() {
  const { pathname, search, protocol, origin } = window.location;
  const serverPath = SERVER_PATH.exec(pathname);
  if (serverPath && protocol.startsWith('http')) {
    const token = fragmentToken();
    // The token leaves the address (and the history) before any request.
    if (token) window.history.replaceState(window.history.state, '', pathname + search);
    const saved = store.settings.remote;
    if (token || (saved && saved.url === origin)) {
      store.saveSettings({ remote: { url: origin, token: token || String(saved.token ?? '') } });
      store.setMode(serverPath[1] === 'paper' ? 'paper' : 'live');
      showApp();
      await readCredentialStatus();
      store.start();
      return;
    }
  }
  if (store.settings.token) {
    showApp();
    // The gate comes back only when no bot has answered in the grace time: a poll between two
    // bots after a switch (not connected for a moment) is no failure of the saved settings.
    let reached = false;
    const stopWatching = store.subscribe(() => {
      reached = reached || store.connected;
    });
    store.start();
    setTimeout(() => {
      stopWatching();
      if (!reached && !store.connected) showGate(BOOT_TEXTS.savedSettingsUnreachable);
    }, SAVED_SETTINGS_GRACE_MS);
    return;
  }
  showGate();
}

export function boot() {
  const booted = inShell() ? bootInWindow() : bootInBrowser();
  // Boot has set the regions (the window's until-boot splash comes from the
  // style sheet): from here they show only what the page says.
  document.body.classList.remove('booting');
  return booted;
}
