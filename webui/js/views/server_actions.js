// What the connected view's buttons do: the health check, restarts, the
// live bot's server log, updating the server's program, leaving the server;
// and the copy buttons of both views.

import { serverControl, serverDisconnect, serverKey } from '../bridge.js';
import { confirmModal } from '../dialog.js';
import { store } from '../store.js';
import { checkHealth } from './server_health.js';
import { adoptServer, install } from './server_install.js';
import {
  emptyHealth,
  failure,
  reasonText,
  redraw,
  serverBusy,
  state,
  success,
} from './server_state.js';
import {
  COPIED,
  COPY_REFUSED,
  FORGET_QUESTION,
  MOVE_BACK_QUESTION,
  RESTARTED,
  UPDATE_CONFIRM,
  UPDATE_QUESTION,
  UPDATE_QUESTION_TITLE,
} from './server_texts.js';

export const RECHECK_AFTER_RESTART_MS = 4000;
export const COPY_LABEL_MS = 1600;

export const ACTIONS = Object.freeze(['check', 'restartLive', 'restartPaper', 'liveLog', 'update']);

async function askUpdate() {
  const yes = await confirmModal({ title: UPDATE_QUESTION_TITLE, body: UPDATE_QUESTION, okLabel: UPDATE_CONFIRM });
  if (yes && state.record && !serverBusy()) await install(state.record.host, false, { isUpdate: true });
}

async function restart(mode) {
  await serverControl(mode, 'restart');
  state.result = success(RESTARTED[mode]);
  setTimeout(() => checkHealth(), RECHECK_AFTER_RESTART_MS);
}

async function showLiveLog() {
  const text = await serverControl('live', 'log');
  state.botLog = { bot: 'live', text: String(text ?? '') };
}

// One of the connected view's five buttons; a press while a server command
// runs is ignored (the desktop runs them one at a time).
export async function controlAction(action) {
  if (!ACTIONS.includes(action) || serverBusy() || !state.record) return;
  state.working = true;
  state.result = null;
  state.botLog = null;
  redraw();
  try {
    if (action === 'check') await checkHealth();
    else if (action === 'restartLive') await restart('live');
    else if (action === 'restartPaper') await restart('paper');
    else if (action === 'liveLog') await showLiveLog();
    else if (action === 'update') {
      state.working = false;
      await askUpdate();
    }
  } catch (reason) {
    state.result = failure(reasonText(reason));
  } finally {
    state.working = false;
    redraw();
  }
}

async function fetchKeyAgain() {
  try {
    const key = await serverKey();
    if (typeof key === 'string' && key.trim() !== '') {
      state.publicKey = key.trim();
      state.keyError = null;
    }
  } catch {
    // The old key stays.
  }
}

// "Move the bots back here" (moveBack) or "Forget this server".
export async function disconnect(moveBack) {
  if (serverBusy() || !state.record) return;
  const question = moveBack ? MOVE_BACK_QUESTION : FORGET_QUESTION;
  const yes = await confirmModal({ ...question, danger: !moveBack });
  if (!yes || serverBusy()) return;
  state.working = true;
  state.result = null;
  redraw();
  try {
    const reply = await serverDisconnect(Boolean(moveBack));
    state.record = null;
    state.health = emptyHealth();
    state.installLog = '';
    state.botLog = null;
    state.result = success(reply);
    await fetchKeyAgain();
    store.saveSettings({ remote: null });
    await adoptServer();
  } catch (reason) {
    state.result = failure(reasonText(reason));
  } finally {
    state.working = false;
    redraw();
  }
}

// Copies text and says how it went on the button for a moment.
export async function copyText(button, text, label) {
  try {
    await navigator.clipboard.writeText(String(text));
    button.textContent = COPIED;
  } catch {
    button.textContent = COPY_REFUSED;
  }
  setTimeout(() => {
    button.textContent = label;
  }, COPY_LABEL_MS);
}
