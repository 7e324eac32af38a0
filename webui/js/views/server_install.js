// Installing on the user's server (or updating its program) while the
// installer's output streams into the view, and adopting the result: the
// whole page then talks to the server's bots, or to this computer's again.

import { autoConfigure, serverInfo, serverInstall, serverLog } from '../bridge.js';
import { confirmModal } from '../dialog.js';
import { privateAddress } from '../server_address.js';
import { store } from '../store.js';
import { checkHealth } from './server_health.js';
import {
  failure,
  reasonText,
  recordOf,
  redraw,
  redrawLog,
  state,
  success,
} from './server_state.js';
import {
  INSTALLED,
  INSTALL_CONFIRM,
  INSTALL_QUESTION_TITLE,
  NO_ADDRESS,
  installQuestionHtml,
  privateAddressText,
  updatedText,
} from './server_texts.js';

export const LOG_READ_MS = 1000;
export const ADOPT_TRIES = 30;
export const ADOPT_PAUSE_MS = 1000;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Points the store at the shell's engines (the server's, or with no server
// the local ones once the simulation engine has its real port), then
// restarts the poll so that every view reads from there.
export async function adoptServer() {
  const requireSimPort = !state.record;
  for (let attempt = 0; attempt < ADOPT_TRIES; attempt += 1) {
    if (attempt > 0) await sleep(ADOPT_PAUSE_MS);
    let adopted;
    try {
      adopted = await autoConfigure(store, requireSimPort);
    } catch {
      adopted = false;
    }
    if (adopted) break;
  }
  store.stop();
  store.start();
}

// Reads the installer's output every second while an install runs; one read
// at a time, and none lands after the install has ended.
function streamLog() {
  let reading = false;
  let stopped = false;
  const timer = setInterval(async () => {
    if (reading) return;
    reading = true;
    try {
      const text = await serverLog();
      if (!stopped) {
        state.installLog = String(text ?? '');
        redrawLog();
      }
    } catch {
      // The old text stays.
    } finally {
      reading = false;
    }
  }, LOG_READ_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

async function readLogOnce() {
  try {
    state.installLog = String((await serverLog()) ?? '');
  } catch {
    // The old text stays.
  }
}

// Whether the address may be installed to; sets the refusal otherwise.
function addressAccepted(address) {
  if (address === '') {
    state.result = failure(NO_ADDRESS);
    return false;
  }
  const numbers = privateAddress(address);
  if (numbers !== null) {
    state.result = failure(privateAddressText(numbers));
    return false;
  }
  return true;
}

// Installs on the typed address (isUpdate false: asks first) or updates the
// saved server's program (isUpdate true, bring off, no question).
export async function install(typed, bring, { isUpdate = false } = {}) {
  if (state.installing) return;
  const address = String(typed ?? '').trim();
  if (!addressAccepted(address)) {
    redraw();
    return;
  }
  if (!isUpdate) {
    const yes = await confirmModal({
      title: INSTALL_QUESTION_TITLE,
      body: installQuestionHtml(address, bring),
      okLabel: INSTALL_CONFIRM,
    });
    if (!yes || state.installing) return;
  }

  state.installing = true;
  state.result = null;
  state.installLog = '';
  state.botLog = null;
  redraw();
  const stopStreaming = streamLog();
  try {
    const record = recordOf(await serverInstall(address, Boolean(bring)));
    state.record = record;
    state.result = success(isUpdate ? updatedText(record?.version ?? '') : INSTALLED);
    await adoptServer();
  } catch (reason) {
    state.result = failure(reasonText(reason));
    try {
      state.record = recordOf(await serverInfo());
    } catch {
      // What was there stays.
    }
    // The bots may have started on the server all the same.
    if (state.record) await adoptServer();
  } finally {
    stopStreaming();
    await readLogOnce();
    state.installing = false;
    redraw();
    if (state.record) checkHealth();
  }
}
