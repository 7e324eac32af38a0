// The sidebar's controls that act on the engines: the mode switch with its
// live start, Start/Stop, Pause/Resume and Harvest.

import { inShell, serverControl, stopEngine } from './bridge.js';
import { confirmModal } from './dialog.js';
import { byId } from './dom.js';
import { startWithProgress } from './engine_start.js';
import { offerSetupSheet, rearmSetupSheet } from './first_run.js';
import { showGate } from './gate.js';
import { ensureAccepted } from './legal.js';
import { finishSplash } from './splash.js';
import { store } from './store.js';
import { resetControlsDraft } from './views/controls.js';
import { refreshStatus } from './views/setup.js';

const REMOTE_START_CHECKS = 20;
const REMOTE_START_PAUSE_MS = 1000;

export const HARVEST_BODY =
  'Pauses new entries and sells everything at the current market price so the cash can be withdrawn. ' +
  'Anything too thin to sell stays held.';

let startStopRunning = false;

// Whether a Start/Stop is under way (its button keeps its own label then).
export function startStopInProgress() {
  return startStopRunning;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function ignore(promise) {
  return Promise.resolve(promise).catch(() => {});
}

function markModeButtons(mode) {
  for (const button of byId('mode-switch').querySelectorAll('button[data-mode]')) {
    button.classList.toggle('active', button.dataset.mode === mode);
  }
}

// The bot's figures go at once: the stop is visible before the next poll.
function showStopped() {
  store.status = null;
  store.positions = [];
  store.connected = false;
  store.emit();
}

function startSubtitle(mode) {
  return mode === 'sim' ? 'Starting the simulation bot…' : 'Starting the live bot…';
}

// Starts the local live engine and points the store at its port.
async function startLiveEngine() {
  const port = await startWithProgress('live', startSubtitle('live'));
  if (typeof port === 'number' && port > 0) store.saveSettings({ livePort: port });
}

async function selectLive() {
  const accepted = await ensureAccepted().catch(() => true);
  if (!accepted) {
    store.setMode('paper');
    markModeButtons('paper');
    return;
  }
  if (store.isRemote) {
    store.setMode('live');
    await store.refresh();
    await offerSetupSheet(async () => {
      await store.refresh();
      await ignore(refreshStatus());
    });
    return;
  }
  let failure = null;
  try {
    await startLiveEngine();
  } catch (e) {
    failure = e;
  }
  store.setMode('live');
  // Selecting live clears the last error: the refusal is recorded after it,
  // so the banner says why the live bot is offline.
  if (failure !== null) store.setActionError(failure);
  await store.refresh();
  finishSplash(); // before anything modal: the sheets lie below the splash
  await offerSetupSheet(async () => {
    try {
      await startLiveEngine();
      // The key is saved and the live bot runs: the first start's refusal is answered.
      if (failure !== null) store.clearError();
    } catch (e) {
      store.setActionError(e);
    }
    await store.refresh();
    finishSplash();
    await ignore(refreshStatus());
  });
}

export async function onModeButton(mode) {
  resetControlsDraft();
  rearmSetupSheet();
  if (mode === 'live' && inShell()) {
    await selectLive();
    return;
  }
  store.setMode(mode);
}

async function startStopRemote(button) {
  const mode = store.isSimBot ? 'paper' : 'live';
  const action = store.connected ? 'stop' : 'start';
  button.textContent = action === 'stop' ? 'Stopping…' : 'Starting…';
  try {
    await serverControl(mode, action);
    if (action === 'stop') {
      showStopped();
    } else {
      for (let i = 0; i < REMOTE_START_CHECKS && !store.connected; i += 1) {
        await sleep(REMOTE_START_PAUSE_MS);
        await ignore(store.refresh());
      }
    }
  } catch (e) {
    store.setActionError(e);
  }
}

async function startStopLocal(button) {
  const mode = store.isSimBot ? 'sim' : 'live';
  try {
    if (store.connected) {
      button.textContent = 'Stopping…';
      await stopEngine(mode);
      // The stopped engine's port may be anyone's now.
      store.saveSettings(mode === 'sim' ? { simPort: null } : { livePort: null });
      showStopped();
    } else {
      button.textContent = 'Starting…';
      const port = await startWithProgress(mode, startSubtitle(mode));
      if (typeof port === 'number' && port > 0) {
        store.saveSettings(mode === 'sim' ? { simPort: port } : { livePort: port });
      }
    }
  } catch (e) {
    store.setActionError(e);
  }
}

export async function onStartStop() {
  if (!inShell() && !store.isRemote) {
    store.stop();
    showGate();
    return;
  }
  if (startStopRunning) return;
  const button = byId('btn-settings');
  startStopRunning = true;
  button.disabled = true;
  try {
    if (store.isRemote) await startStopRemote(button);
    else await startStopLocal(button);
  } finally {
    startStopRunning = false;
    button.disabled = false;
  }
  await ignore(store.refresh());
  finishSplash();
}

export function onPause() {
  const paused = Boolean(store.status && store.status.paused === true);
  ignore(paused ? store.resume() : store.pause());
}

export function harvestTitle(count) {
  return `Sell all ${count} open position${count === 1 ? '' : 's'}?`;
}

// Asks, pauses and sells everything; `body` is the asking dialog's text (the
// Positions view explains a little more than the sidebar).
export async function onHarvest(body = HARVEST_BODY) {
  const count = store.positions.length;
  const ok = await confirmModal({ title: harvestTitle(count), body, okLabel: 'Sell all & pause' });
  if (!ok) return;
  let reply;
  try {
    reply = await store.harvest();
  } catch {
    return; // the store has recorded it
  }
  const failed = Number(reply && reply.failed_count) || 0;
  if (failed > 0) {
    const closed = Number(reply.closed_count) || 0;
    // An action's message: a poll, failed or not, does not replace it.
    store.setActionError(`${closed} sold — ${failed} couldn't sell right now (thin book) and are still held.`);
  }
}
