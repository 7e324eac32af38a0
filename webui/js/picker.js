// The strategy picker: the sheet that asks a bot waiting for its strategy
// for one. A pick sends the preset's settings while the bot is still paused
// and only then resumes it, so the first trade runs on the chosen settings.
// For the simulation bot the sheet also asks how much test money to trade
// with. It opens by itself once per waiting episode, and on demand.
//
// Its markup is built with html: every outside string (saved preset names
// and fields) is escaped.

import { pickerSummary } from './active_preset.js';
import { PICKER_PRESETS, presetFieldsCopy } from './builtin_presets.js';
import { inShell } from './bridge.js';
import { promptModal } from './dialog.js';
import { byId, setShown } from './dom.js';
import { money } from './format.js';
import { html } from './html.js';
import {
  BANKROLL_BACKED_OUT,
  amountBoxText,
  applyBalance,
  currentSimBalance,
} from './picker_bankroll.js';
import { store } from './store.js';

const DESKTOP_ONLY = 'Only available in the desktop app';
const BOOKMARK_TIP = 'Start on this setup and save it under your own name';

// shown: opened in this waiting episode; armed: may open by itself; working:
// a pick is in progress.
const flags = { shown: false, armed: true, working: false };

let sheet = null; // the sheet element while open
let sheetSaved = []; // the saved presets its rows list

export function pickerFlags() {
  return { ...flags };
}

// Called on every repaint while connected: opens the sheet once per episode
// of the bot waiting for a strategy.
export function maybeShowPicker() {
  if (flags.working) return;
  if (!store.isAwaitingStrategy) {
    flags.armed = true;
    flags.shown = false;
    return;
  }
  if (!flags.armed || flags.shown) return;
  flags.shown = true;
  showSheet();
}

// Opens the sheet now ("Choose Strategy").
export function openPicker() {
  flags.shown = true;
  showSheet();
}

// ---- the sheet ----

function bankrollHtml() {
  const balance = currentSimBalance();
  const shell = inShell();
  const shown = money(balance);
  const text = shell
    ? `Leave it at ${shown} to carry on with the account you have; change it and the simulation starts clean at ` +
      'the new amount (old data archived, not deleted).'
    : `Set at ${shown} by the bot you connected to — changing it needs the desktop app.`;
  const locked = !shell && html` disabled title="${DESKTOP_ONLY}"`;
  return html`<div class="picker-bankroll">
    <div class="picker-heading">Money to trade with</div>
    <div class="sheet-text">Test money — nothing real is at risk. ${text}</div>
    <div class="fund-row">
      <span class="muted">$</span>
      <input id="picker-amount" type="number" step="10" min="1" value="${amountBoxText(balance)}"${locked}>
    </div>
  </div>`;
}

function rowHtml(attr, name, line, bookmark) {
  const save = bookmark &&
    html`<button type="button" class="picker-save" title="${BOOKMARK_TIP}">
      <span class="icon icon-bookmark" aria-hidden="true"></span>
    </button>`;
  return html`<div class="preset picker-row" ${attr}>
    <div class="preset-text"><div class="preset-name">${name}</div><div class="preset-sub">${line}</div></div>
    ${save}
    <span class="preset-badge">START →</span>
  </div>`;
}

function sheetHtml(saved) {
  const builtIn = PICKER_PRESETS.map((p) => rowHtml(html`data-builtin="${p.id}"`, p.name, p.line, true));
  const own = saved.length > 0 && [
    html`<div class="picker-heading">My presets</div>`,
    saved.map((p, i) => rowHtml(html`data-saved="${i}"`, p.name, pickerSummary(p.fields), false)),
  ];
  return html`<div class="sheet picker-sheet" role="dialog" aria-modal="true" aria-labelledby="picker-title">
    <div id="picker-title" class="sheet-title">Pick a strategy to start</div>
    <p class="sheet-text">The bot is holding and will not open any trades until you choose. Your pick is applied
      first, then trading resumes — so the first trade is always on the strategy you picked.</p>
    ${store.isSimBot && bankrollHtml()}
    <div class="picker-rows">${builtIn}${own}</div>
    <div id="picker-msg" class="picker-msg"></div>
    <button type="button" id="picker-dismiss" class="btn ghost wide">Keep paused for now</button>
  </div>`;
}

function showSheet() {
  if (flags.working) return; // a pick in progress keeps its sheet
  const host = byId('picker');
  if (!host) return;
  sheetSaved = (Array.isArray(store.savedPresets) ? store.savedPresets : []).filter((p) => p && typeof p === 'object');
  host.innerHTML = sheetHtml(sheetSaved);
  sheet = host.querySelector('.picker-sheet');
  sheet.addEventListener('click', onSheetClick);
  setShown(host, true);
}

function closeSheet() {
  flags.working = false;
  setShown(byId('picker'), false);
  sheet = null;
}

function say(text, isError = false) {
  const line = sheet && sheet.querySelector('#picker-msg');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('error', Boolean(isError));
}

function amountBox() {
  return sheet ? sheet.querySelector('#picker-amount') : null;
}

function lock(locked) {
  flags.working = locked;
  if (!sheet) return;
  sheet.classList.toggle('locked', locked);
  const box = amountBox();
  if (box && inShell()) box.disabled = locked;
}

function errorText(e) {
  if (e && typeof e.detail === 'string' && e.detail !== '') return e.detail;
  if (e && typeof e.message === 'string' && e.message !== '') return e.message;
  return String(e);
}

// Sends the preset's settings, then resumes; the bankroll step comes first.
// Resolves to whether the bot was started.
async function sendAndStart(fields) {
  if ((await applyBalance(amountBox(), say)) === BANKROLL_BACKED_OUT) return false;
  await store.patch(fields);
  await store.resume();
  return true;
}

async function pick(row, preset, savedId) {
  if (flags.working || !preset) return;
  row.classList.add('active');
  lock(true);
  try {
    if (await sendAndStart(presetFieldsCopy(preset))) {
      if (savedId !== null) store.markPresetApplied(savedId);
      closeSheet();
      return;
    }
  } catch (e) {
    say(errorText(e), true);
  }
  lock(false);
  row.classList.remove('active');
}

async function startAndSave(preset) {
  if (flags.working || !preset) return;
  const name = await promptModal({
    title: 'Start and save as a preset',
    body: 'Applies this setup, starts trading, and saves it under a name you can re-apply in one tap.',
    placeholder: 'My strategy',
    okLabel: 'Apply, Save & Start',
  });
  if (!name || flags.working) return;
  lock(true);
  try {
    if (await sendAndStart(presetFieldsCopy(preset))) {
      store.savePreset(name);
      closeSheet();
      return;
    }
  } catch (e) {
    say(errorText(e), true);
  }
  lock(false);
}

function dismiss() {
  flags.armed = false;
  closeSheet();
}

function savedFields(preset) {
  const fields = preset && preset.fields !== null && typeof preset.fields === 'object' ? preset.fields : {};
  return { fields };
}

function onSheetClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  if (target.closest('#picker-dismiss')) {
    dismiss();
    return;
  }
  const row = target.closest('.picker-row');
  if (!row || flags.working) return;
  if (row.dataset.builtin !== undefined) {
    const preset = PICKER_PRESETS.find((p) => p.id === row.dataset.builtin);
    if (target.closest('.picker-save')) startAndSave(preset);
    else pick(row, preset, null);
  } else if (row.dataset.saved !== undefined) {
    const preset = sheetSaved[Number(row.dataset.saved)];
    if (preset) pick(row, savedFields(preset), String(preset.id));
  }
}
