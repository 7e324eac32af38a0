// The page's chrome as the store changes it: the connection badge, quick
// stats, mode pill and switch, the sidebar's buttons, the error banner, the
// view title and the visible view; and the view switch.

import { inShell } from './bridge.js';
import { byId, setShown } from './dom.js';
import {
  onHarvest,
  onModeButton,
  onPause,
  onStartStop,
  startStopInProgress,
} from './engine_controls.js';
import { openSetupSheetOnce } from './first_run.js';
import { cls, money, signedMoney } from './format.js';
import { showDocs } from './legal.js';
import { maybeShowPicker, openPicker } from './picker.js';
import { resyncPorts } from './port_resync.js';
import { preserveFocus } from './render.js';
import { store } from './store.js';
import { dropPendingRender, renderView, wireDeferredRender } from './view_render.js';
import { VIEWS, viewById } from './views/index.js';
import { stopLogs } from './views/logs.js';
import { needsSetup } from './views/setup.js';

let currentView = 'dashboard';

const TONES = ['ok', 'warn', 'bad'];

function badgeFor(s) {
  if (!s.connected) return ['bad', s.isSimBot ? 'Simulation bot offline' : 'Live bot offline'];
  if (s.isTradingDown) return ['bad', 'Trading down'];
  if (s.isAwaitingStrategy) return ['warn', 'Choose a strategy'];
  if (s.status && s.status.paused === true) return ['warn', 'Paused'];
  if (s.liveNeedsCredentials) return ['warn', 'Live bot — no API key'];
  return ['ok', s.isSimBot ? 'Simulation bot live' : 'Live bot connected'];
}

function paintBadge(s) {
  const [tone, text] = badgeFor(s);
  const badge = byId('conn-badge');
  badge.classList.remove(...TONES);
  badge.classList.add(tone);
  byId('conn-text').textContent = s.isRemote ? `${text} · on your server` : text;
}

function paintQuickStats(s) {
  byId('qs-balance').textContent = s.status ? money(s.status.balance) : '—';
  const realized = s.tradeStats().realized;
  const pnl = byId('qs-pnl');
  pnl.textContent = signedMoney(realized);
  pnl.classList.remove('pos', 'neg', 'muted');
  pnl.classList.add(cls(realized));
}

function paintMode(s) {
  const pill = byId('mode-pill');
  pill.textContent = s.isSimBot ? 'SIMULATION' : 'LIVE';
  pill.classList.toggle('sim', s.isSimBot);
  for (const button of byId('mode-switch').querySelectorAll('button[data-mode]')) {
    button.classList.toggle('active', button.dataset.mode === s.mode);
  }
}

function setButtonLook(button, look) {
  button.classList.remove('primary', 'green', 'amber', 'red', 'ghost');
  button.classList.add(look);
}

function paintButtons(s) {
  const paused = Boolean(s.status && s.status.paused === true);
  const pause = byId('btn-pause');
  pause.textContent = paused ? 'Resume Trading' : 'Pause Trading';
  setButtonLook(pause, paused ? 'green' : 'amber');
  pause.disabled = !s.connected || s.busy;
  setShown(pause, !s.isAwaitingStrategy);
  setShown(byId('btn-choose'), s.isAwaitingStrategy);
  setShown(byId('btn-harvest'), s.positions.length > 0);
}

// Start/Stop inside the window or for a server's bots, else Settings (the gate).
function paintSettingsButton(s) {
  const button = byId('btn-settings');
  const shell = inShell();
  setShown(button, shell || !s.isRemote);
  if (startStopInProgress()) return;
  if (shell || s.isRemote) {
    const noun = s.isSimBot ? 'Simulation Bot' : 'Live Bot';
    button.textContent = s.connected ? `Stop ${noun}` : `Start ${noun}`;
    setButtonLook(button, s.connected ? 'red' : 'primary');
  } else {
    button.textContent = 'Settings';
    setButtonLook(button, 'ghost');
  }
}

// Errors of the user's own actions show even while disconnected; poll
// failures only while connected (the badge says offline instead).
function paintErrorBanner(s) {
  const shown = s.lastError !== null && (s.connected || !s.lastErrorFromPoll);
  byId('err-text').textContent = shown ? String(s.lastError) : '';
  setShown(byId('err-banner'), shown);
}

function viewContainer(view) {
  return byId(`view-${view.id}`);
}

export function paint(s = store) {
  if (!s.connected) resyncPorts();
  paintBadge(s);
  paintQuickStats(s);
  paintMode(s);
  paintButtons(s);
  if (s.connected && needsSetup()) {
    // First run on the live bot: the sheet comes first, once.
    openSetupSheetOnce();
    return;
  }
  if (s.connected) maybeShowPicker();
  paintSettingsButton(s);
  paintErrorBanner(s);
  const view = viewById(currentView);
  byId('view-title').textContent = view.title;
  if (!view.rendersItself) renderView(view, viewContainer(view));
}

export function switchView(id) {
  const view = viewById(id);
  if (!view) return;
  if (currentView === 'logs' && id !== 'logs') stopLogs();
  currentView = id;
  dropPendingRender();
  for (const v of VIEWS) setShown(viewContainer(v), v.id === id);
  for (const button of byId('nav').querySelectorAll('button[data-view]')) {
    button.classList.toggle('active', button.dataset.view === id);
  }
  if (view.rendersItself) preserveFocus(viewContainer(view), view.render);
  paint();
}

export function wireChrome() {
  wireDeferredRender();
  byId('err-dismiss').addEventListener('click', () => store.clearError());
  byId('btn-refresh').addEventListener('click', () => store.refresh());
  byId('btn-pause').addEventListener('click', onPause);
  byId('btn-harvest').addEventListener('click', () => onHarvest());
  byId('btn-settings').addEventListener('click', () => onStartStop());
  byId('btn-choose').addEventListener('click', () => openPicker());
  byId('btn-legal').addEventListener('click', () => showDocs());
  for (const button of byId('mode-switch').querySelectorAll('button[data-mode]')) {
    button.addEventListener('click', () => onModeButton(button.dataset.mode));
  }
  for (const button of byId('nav').querySelectorAll('button[data-view]')) {
    button.addEventListener('click', () => switchView(button.dataset.view));
  }
}
