// What the server screen keeps for the page's life, and the hooks through
// which its actions redraw it (the view registers them).

export const NOT_LOADED = undefined;

export const state = {
  record: NOT_LOADED, // the saved server (host, url, token, version, installed_at, https_ok), or null
  publicKey: null, // this app's ssh public key
  keyError: null, // why fetching the key failed
  address: '', // as typed
  bring: true, // "Move my bots over"
  installing: false, // an install or update runs
  installLog: '', // the installer's output so far
  result: null, // {ok, text} of the last install, update, action or disconnect
  health: emptyHealth(),
  botLog: null, // {bot, text} of the last server log fetched
  working: false, // a control action or disconnect runs
  qrOpen: false, // the phone code's fold-out
};

// Per bot: undefined (not read yet), {reply} or {error}; plus the overall error.
export function emptyHealth() {
  return { live: undefined, paper: undefined, error: null };
}

export function success(text) {
  return { ok: true, text: String(text ?? '') };
}

export function failure(text) {
  return { ok: false, text: String(text ?? '') };
}

// A command's rejection as the text the user sees.
export function reasonText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// A server record from a command's reply: an object with an address, else none.
export function recordOf(reply) {
  return reply !== null && typeof reply === 'object' && !Array.isArray(reply) ? reply : null;
}

// Whether a server command runs: the desktop runs one at a time.
export function serverBusy() {
  return state.installing || state.working;
}

const hooks = { draw: () => {}, drawLog: () => {} };

export function setDrawHooks({ draw, drawLog }) {
  hooks.draw = draw;
  hooks.drawLog = drawLog;
}

// The whole view again.
export function redraw() {
  hooks.draw();
}

// Only the install-log box (the whole view when it has none yet).
export function redrawLog() {
  hooks.drawLog();
}
