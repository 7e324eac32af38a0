// The page's chrome as the store changes it: the connection badge, the mode
// pill and switch, the error banner, the view title and the view switch.
// The quick stats and the engine controls (Start/Stop, Pause, Harvest) join
// it with the sidebar's controls.

import { byId, setShown } from './dom.js';
import { store } from './store.js';
import { VIEWS, viewById } from './views/index.js';
import { stopLogs } from './views/logs.js';

let currentView = 'dashboard';

export function currentViewId() {
  return currentView;
}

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
  badge.classList.remove('ok', 'warn', 'bad');
  badge.classList.add(tone);
  byId('conn-text').textContent = s.isRemote ? `${text} · on your server` : text;
}

function paintMode(s) {
  const pill = byId('mode-pill');
  pill.textContent = s.isSimBot ? 'SIMULATION' : 'LIVE';
  pill.classList.toggle('sim', s.isSimBot);
  for (const button of byId('mode-switch').querySelectorAll('button[data-mode]')) {
    button.classList.toggle('active', button.dataset.mode === s.mode);
  }
}

// Errors of the user's own actions show even while disconnected; poll
// failures only while connected (the badge says offline instead).
function paintErrorBanner(s) {
  const shown = s.lastError !== null && (s.connected || !s.lastErrorFromPoll);
  byId('err-text').textContent = shown ? s.lastError : '';
  setShown(byId('err-banner'), shown);
}

export function paint(s = store) {
  paintBadge(s);
  paintMode(s);
  paintErrorBanner(s);
  const view = viewById(currentView);
  byId('view-title').textContent = view.title;
  if (!view.rendersItself) view.render(byId(`view-${view.id}`));
}

export function switchView(id) {
  const view = viewById(id);
  if (!view) return;
  if (currentView === 'logs' && id !== 'logs') stopLogs();
  currentView = id;
  for (const v of VIEWS) setShown(byId(`view-${v.id}`), v.id === id);
  for (const button of byId('nav').querySelectorAll('button[data-view]')) {
    button.classList.toggle('active', button.dataset.view === id);
  }
  if (view.rendersItself) view.render(byId(`view-${view.id}`));
  paint();
}

export function wireChrome() {
  byId('err-dismiss').addEventListener('click', () => {
    store.lastError = null;
    store.lastErrorFromPoll = false;
    store.emit();
  });
  byId('btn-refresh').addEventListener('click', () => store.refresh());
  for (const button of byId('mode-switch').querySelectorAll('button[data-mode]')) {
    button.addEventListener('click', () => store.setMode(button.dataset.mode));
  }
  for (const button of byId('nav').querySelectorAll('button[data-view]')) {
    button.addEventListener('click', () => switchView(button.dataset.view));
  }
}
