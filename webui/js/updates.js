// The update banner: inside the desktop window a timer asks the shell for a
// newer release, the banner above the error banner offers it, and on the
// user's word the install runs with a progress bar fed by the shell's
// progress events. A failed check shows nothing; "Later" is remembered per
// version. In a browser every entry point does nothing.

import { checkUpdate, inShell, installUpdate, onUpdateProgress } from './bridge.js';
import { confirmModal } from './dialog.js';
import { byId, element, setShown } from './dom.js';
import { html, join } from './html.js';
import { browserStorage } from './storage.js';
import { store } from './store.js';

export const DISMISSED_KEY = 'quorvane.update.dismissed';
export const FIRST_CHECK_MS = 30000;
export const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

const INSTALLING_TEXT = 'Installing — the app will restart on its own…';
const RESTART_NOTE = 'The bot will stop, the app will restart, and trading resumes on its own.';

let available = null; // {version, current_version, notes, date} of the last check, or null
let installing = false;
let failureSaid = null; // the sentence of the last failed install, as the error banner got it
let started = false;

// The release the last check found (null: none, or the check failed).
export function pendingUpdate() {
  return available;
}

function readDismissed() {
  try {
    const storage = browserStorage();
    const value = storage ? storage.getItem(DISMISSED_KEY) : null;
    return typeof value === 'string' ? value : '';
  } catch {
    return '';
  }
}

// True when the version was stored.
function writeDismissed(version) {
  try {
    const storage = browserStorage();
    if (!storage) return false;
    storage.setItem(DISMISSED_KEY, version);
    return true;
  } catch {
    return false;
  }
}

// A check's answer as the banner uses it; anything without a version is none.
function releaseOf(answer) {
  if (answer === null || typeof answer !== 'object' || typeof answer.version !== 'string' || answer.version === '') {
    return null;
  }
  return {
    version: answer.version,
    current_version: String(answer.current_version ?? ''),
    notes: typeof answer.notes === 'string' ? answer.notes : '',
    date: answer.date ?? null,
  };
}

function smallButton(label, look, onClick) {
  const button = element('button', `btn small${look ? ` ${look}` : ''}`, label);
  button.type = 'button';
  button.addEventListener('click', onClick);
  return button;
}

function progressLayout(host, release) {
  const text = element('div', 'update-text', `Downloading version ${release.version}…`);
  text.id = 'update-text';
  const bar = element('div', 'bar');
  bar.id = 'update-bar';
  const fill = element('span');
  fill.id = 'update-bar-fill';
  fill.style.width = '0%';
  bar.append(fill);
  host.append(text, bar);
}

function offerLayout(host, release) {
  const text = element('div', 'update-offer');
  text.append(element('b', '', `Version ${release.version} is available.`), ` You're on ${release.current_version}.`);
  const actions = element('div', 'update-actions');
  actions.id = 'update-actions';
  if (release.notes !== '') actions.append(smallButton("What's new", '', () => showNotes(release)));
  actions.append(
    smallButton('Update & restart', 'primary', () => install()),
    smallButton('Later', '', () => later(release)),
  );
  host.append(text, actions);
}

function hideBanner(host) {
  host.replaceChildren();
  setShown(host, false);
}

// Without usable storage the banner just goes; the same version shows
// again the next time the banner is drawn.
function later(release) {
  if (writeDismissed(release.version)) renderBanner();
  else hideBanner(byId('update-banner'));
}

function renderBanner() {
  const host = byId('update-banner');
  if (!host) return;
  if (!available || readDismissed() === available.version) {
    hideBanner(host);
    return;
  }
  host.replaceChildren();
  if (installing) progressLayout(host, available);
  else offerLayout(host, available);
  setShown(host, true);
}

function showNotes(release) {
  return confirmModal({
    title: `What's new in ${release.version}`,
    body: html`<div class="update-notes">${join(release.notes.split('\n'), html`<br>`)}</div>`,
    okLabel: 'Close',
  });
}

function installBody() {
  const open = Array.isArray(store.positions) ? store.positions.length : 0;
  if (open === 0 || store.isSimBot) return `${RESTART_NOTE} It takes about a minute.`;
  const count = html`<b>You have ${open} open position${open === 1 ? '' : 's'}.</b>`;
  return html`${RESTART_NOTE}<br><br>${count} They stay open on the exchange, but nothing will manage their exits
    for about a minute. Sell them first if that matters.`;
}

function reasonOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

async function install() {
  const release = available;
  if (!release || installing) return;
  const confirmed = await confirmModal({
    title: `Update to version ${release.version}?`,
    body: installBody(),
    okLabel: 'Update & restart',
  });
  if (!confirmed || installing) return;
  installing = true;
  // A new attempt: the last one's failure is not news any more.
  if (failureSaid !== null && store.lastError === failureSaid) store.clearError();
  failureSaid = null;
  renderBanner();
  try {
    await installUpdate(); // on success the app is replaced and restarts with this page
  } catch (failure) {
    installing = false;
    renderBanner();
    // The engines may be down by now (the poll reports them offline); an
    // action error stays shown while offline, and polls keep it.
    failureSaid = `The update couldn't be installed: ${reasonOf(failure)}. Your bot was not changed.`;
    store.setActionError(failureSaid);
  }
}

function progress(payload) {
  const fill = byId('update-bar-fill');
  if (!fill) return;
  fill.style.width = typeof payload === 'number' && Number.isFinite(payload) ? `${payload}%` : '100%';
  if (payload === 100) {
    const text = byId('update-text');
    if (text) text.textContent = INSTALLING_TEXT;
  }
}

async function check() {
  if (installing) return;
  const answer = releaseOf(await checkUpdate());
  if (installing) return; // an install began while asking: its progress stays in view
  const before = available ? available.version : null;
  available = answer;
  if ((answer ? answer.version : null) !== before) renderBanner();
}

// Starts the checks once, inside the desktop window only: the progress
// subscription, a check 30 s from now and one every 6 hours from now.
export function initUpdates() {
  if (started || !inShell()) return;
  started = true;
  onUpdateProgress(progress);
  setTimeout(check, FIRST_CHECK_MS);
  setInterval(check, CHECK_EVERY_MS);
}
