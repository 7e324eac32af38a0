// The page's side of the desktop bridge: the shell's named commands, its
// update-progress event, and pointing the store at the engines the shell
// reports. Outside the desktop window every call degrades to an empty
// answer or to the refusal "not running in the desktop app".

export const NOT_IN_APP = 'not running in the desktop app';

function bridgeObject() {
  const w = typeof window !== 'undefined' ? window : undefined;
  const bridge = w ? w.marrowind : undefined;
  return bridge !== null && typeof bridge === 'object' ? bridge : null;
}

export function inShell() {
  return bridgeObject() !== null;
}

// The command call: `invoke` under `core`, else at the top level.
function commandCall() {
  const bridge = bridgeObject();
  if (!bridge) return null;
  if (bridge.core && typeof bridge.core.invoke === 'function') {
    return (name, args) => bridge.core.invoke(name, args);
  }
  if (typeof bridge.invoke === 'function') return (name, args) => bridge.invoke(name, args);
  return null;
}

// The shell's sentence, whatever the bridge wrapped it in.
function bareReason(reason) {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message.replace(/^Error: /, '');
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// Invokes one command; fails with the shell's sentence unchanged.
export async function invoke(name, args = {}) {
  const call = commandCall();
  if (!call) throw NOT_IN_APP;
  try {
    return await call(name, args);
  } catch (reason) {
    throw bareReason(reason);
  }
}

async function orNull(name) {
  try {
    return await invoke(name, {});
  } catch {
    return null;
  }
}

// ---- command wrappers ----

export function endpoints() {
  return orNull('get_endpoints');
}

export function startEngine(mode) {
  return invoke('start_engine', { mode });
}

export function stopEngine(mode) {
  return invoke('stop_engine', { mode });
}

export function resetSimulation(balance) {
  return invoke('reset_simulation', { balance });
}

export function serverKey() {
  return invoke('server_key', {});
}

export function serverLog() {
  return invoke('server_log', {});
}

export function serverInfo() {
  return invoke('server_info', {});
}

export function serverInstall(host, bring) {
  return invoke('server_install', { host, bring });
}

export function serverControl(mode, action) {
  return invoke('server_control', { mode, action });
}

export function serverDisconnect(moveBack) {
  return invoke('server_disconnect', { moveBack });
}

export function checkUpdate() {
  return orNull('check_update');
}

export function installUpdate() {
  return invoke('install_update', {});
}

// ---- events ----

function payloadOf(event) {
  if (event !== null && typeof event === 'object' && 'payload' in event) return event.payload;
  return event;
}

// Calls handler with each payload of the shell's event `name`; resolves to
// the function that ends the subscription (one that does nothing when the
// bridge offers no events or subscribing fails).
async function onEvent(name, handler) {
  const nothing = () => {};
  const bridge = bridgeObject();
  const events = bridge && bridge.event;
  if (!events || typeof events.listen !== 'function') return nothing;
  try {
    const unlisten = await events.listen(name, (event) => handler(payloadOf(event)));
    return typeof unlisten === 'function' ? unlisten : nothing;
  } catch {
    return nothing;
  }
}

// Each update://progress payload.
export function onUpdateProgress(handler) {
  return onEvent('update://progress', handler);
}

// Each engine://ready payload ({mode}): an engine the launch started has its
// port, so get_endpoints now reports it.
export function onEngineReady(handler) {
  return onEvent('engine://ready', handler);
}

// ---- pointing the store at the shell's engines ----

// The port of an engine the shell reports running with one, else null.
function knownPort(endpoint) {
  if (!endpoint || endpoint.running !== true) return null;
  const port = endpoint.port;
  return typeof port === 'number' && Number.isInteger(port) && port > 0 && port < 65536 ? port : null;
}

// Resolves to true when the store now points at usable engines. With
// requireSimPort, a reply without the simulation engine's real port changes
// nothing. A bot the reply gives no port is left without an address: a port
// saved earlier is always stale (an engine picks a free one at every start),
// and whatever listens there now must not receive the token or a key.
export async function autoConfigure(store, requireSimPort = false) {
  return configureFrom(store, await endpoints(), requireSimPort);
}

// autoConfigure with a get_endpoints reply already in hand.
export function configureFrom(store, reply, requireSimPort = false) {
  if (!reply || typeof reply !== 'object') return false;

  const server = reply.server;
  if (server && typeof server.url === 'string' && server.url !== '') {
    store.saveSettings({ remote: { url: server.url, token: String(server.token ?? '') } });
    return true;
  }
  if (store.settings.remote) store.saveSettings({ remote: null });

  if (typeof reply.token !== 'string' || reply.token === '') return false;
  const simPort = knownPort(reply.sim);
  if (requireSimPort && simPort === null) return false;
  store.saveSettings({ host: '127.0.0.1', token: reply.token, livePort: knownPort(reply.live), simPort });
  return true;
}
