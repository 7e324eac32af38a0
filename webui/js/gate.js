// The connect gate: the browser's way to the bots (address, two ports and
// the token), with diagnostics of the desktop bridge.

import { DEFAULT_HOST, reduceHost } from './addresses.js';
import { Api } from './api.js';
import { byId, setShown } from './dom.js';
import { store } from './store.js';
import { refreshStatus } from './views/setup.js';

const DEFAULT_LIVE_PORT = 8787;
const DEFAULT_SIM_PORT = 8788;
const LABEL_WIDTH = 16;

export const GATE_TEXTS = Object.freeze({
  connecting: 'Connecting…',
  neither: 'Could not reach either bot. Check the address, ports and token.',
  both: 'Connected to both bots.',
});

function fields() {
  return {
    host: byId('gate-host'),
    livePort: byId('gate-live-port'),
    simPort: byId('gate-sim-port'),
    token: byId('gate-token'),
  };
}

function setMessage(text, tone = 'error') {
  const line = byId('gate-msg');
  line.textContent = text;
  line.classList.toggle('ok', tone === 'ok');
}

function labelled(label, value) {
  return `${label.padEnd(LABEL_WIDTH)}: ${value}`;
}

// What the page finds of the desktop bridge, one item a line.
export function bridgeDiagnostics() {
  const bridge = typeof window !== 'undefined' ? window.marrowind : undefined;
  if (bridge === null || typeof bridge !== 'object') {
    return [
      labelled('window.marrowind', 'MISSING'),
      '→ running as a plain web page, not inside the app shell.',
      '  In the packaged app this means the setting that injects the global bridge is off.',
    ].join('\n');
  }
  const hasInvoke =
    (bridge.core && typeof bridge.core.invoke === 'function') || typeof bridge.invoke === 'function';
  const members = Object.keys(bridge);
  return [
    labelled('window.marrowind', 'present'),
    labelled('invoke', hasInvoke ? 'available' : 'MISSING'),
    labelled('namespaces', members.length ? members.join(', ') : '(none)'),
  ].join('\n');
}

// Shows the gate filled from the settings, with an optional message.
export function showGate(message = '') {
  const f = fields();
  const s = store.settings;
  f.host.value = s.host || DEFAULT_HOST;
  f.livePort.value = String(s.livePort || DEFAULT_LIVE_PORT);
  f.simPort.value = String(s.simPort || DEFAULT_SIM_PORT);
  f.token.value = s.token || '';
  setMessage(message);
  byId('gate-diag').textContent = bridgeDiagnostics();
  setShown(byId('gate'), true);
  setShown(byId('app'), false);
}

function portOr(text, fallback) {
  const port = parseInt(String(text).trim(), 10);
  return Number.isNaN(port) || port === 0 ? fallback : port;
}

function answers(host, port, token) {
  return new Api(`http://${host}:${port}`, token).status().then(
    () => true,
    () => false,
  );
}

// Probes both bots at once and connects to whichever answers.
export async function connectFromGate() {
  const f = fields();
  const host = f.host.value.trim() || DEFAULT_HOST;
  const livePort = portOr(f.livePort.value, DEFAULT_LIVE_PORT);
  const simPort = portOr(f.simPort.value, DEFAULT_SIM_PORT);
  const token = f.token.value.trim();
  const button = byId('gate-connect');

  button.disabled = true;
  setMessage(GATE_TEXTS.connecting);
  const probeHost = reduceHost(host);
  const [liveUp, simUp] = await Promise.all([
    answers(probeHost, livePort, token),
    answers(probeHost, simPort, token),
  ]);
  button.disabled = false;
  if (!liveUp && !simUp) {
    setMessage(GATE_TEXTS.neither);
    return;
  }

  // The gate connects to what it probed, never to a server saved earlier.
  store.saveSettings({ host, livePort, simPort, token, remote: null });
  if (simUp && !liveUp) store.setMode('paper');
  else if (liveUp && !simUp) store.setMode('live');
  await refreshStatus().catch(() => {});

  const which = simUp && !liveUp ? 'simulation' : 'live';
  setMessage(liveUp && simUp ? GATE_TEXTS.both : `Connected to the ${which} bot.`, 'ok');
  setShown(byId('gate'), false);
  setShown(byId('app'), true);
  store.start();
}

export function wireGate() {
  byId('gate-connect').addEventListener('click', () => connectFromGate());
  for (const input of Object.values(fields())) {
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        if (!byId('gate-connect').disabled) connectFromGate();
      }
    });
  }
}
