// The Controls view: how the bot in view trades on the all-sports strategy.
// Every slider, box, switch, chip and preset tap only stages a value into the
// draft; Apply sends the whole draft as one PATCH /config (and starts a bot
// that waits for its strategy), Discard throws it away.
//
// Its markup is built with html: every outside string (saved preset names,
// category labels and keys, the engine's strategy) is escaped.

import {
  ALL_SPORTS_STRATEGY,
  activePresetId,
  activePresetName,
  controlsSummary,
} from '../active_preset.js';
import { PRESETS, presetFieldsCopy } from '../builtin_presets.js';
import { Draft } from '../controls_draft.js';
import {
  CONTROLS,
  GROUPS,
  STOP_LOSS,
  controlForKey,
  overrideControl,
  readBox,
  shownText,
  unitOf,
} from '../controls_table.js';
import { confirmModal, promptModal } from '../dialog.js';
import { money, pct } from '../format.js';
import { html } from '../html.js';
import { card, empty } from '../markup.js';
import { preserveFocus, whenIdle } from '../render.js';
import { store } from '../store.js';

export const WAITING_TEXT = 'Waiting for the bot…';

const STOP_LOSS_KEY = 'stop-loss';

const draft = new Draft();
const groupOpen = Object.fromEntries(GROUPS.map((g) => [g.id, g.openAtFirst]));
const SECTIONS = ['band', 'hold', 'progress', 'sl'];
const sectionOpen = Object.fromEntries(SECTIONS.map((id) => [id, false]));

let lastContainer = null;
let renderedSaved = []; // the saved presets as the last render listed them
let applying = false;
let rendering = false;
const wired = new WeakSet();

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asNumber = (v, fallback = 0) => {
  const n = Number(v);
  return v === null || v === undefined || !Number.isFinite(n) ? fallback : n;
};

// The draft, for the page's other parts and for tests.
export function controlsDraft() {
  return draft;
}

// Empties the draft and closes the per-sport sections (every bot-switch press).
export function resetControlsDraft() {
  draft.reset();
  for (const id of SECTIONS) sectionOpen[id] = false;
}

// ---- what the configuration offers ----

function categoryInfo(config) {
  const list = (v) => (Array.isArray(v) ? v.map(String) : isPlainObject(v) ? Object.keys(v) : []);
  const labels = isPlainObject(config.sport_category_labels) ? config.sport_category_labels : {};
  return {
    categories: list(config.sport_categories),
    progress: list(config.progress_capable_categories),
    sports: list(config.sports_available),
    labelOf: (cat) => {
      const label = labels[cat];
      return label === undefined || label === null || label === '' ? cat : String(label);
    },
  };
}

// ---- widgets ----

const help = (text) => text && html`<div class="ctl-help">${text}</div>`;

function sliderHtml(control, value) {
  const unit = unitOf(control);
  const n = Number(value);
  const box = html`<input class="ctl-val" type="text" inputmode="decimal" autocomplete="off"
    data-num="${control.key}" value="${shownText(control, value)}">`;
  const suffix = unit.suffix && html`<span class="ctl-unit">${unit.suffix}</span>`;
  const range = html`<input type="range" data-range="${control.key}" min="${control.min}" max="${control.max}"
    step="${control.step}"${Number.isFinite(n) && html` value="${n}"`}>`;
  return html`<div class="ctl">
    <div class="ctl-head"><span class="ctl-label">${control.label}</span>${box}${suffix}</div>
    ${range}
    ${help(control.help)}
  </div>`;
}

function switchHtml(key, label, on, helpText) {
  const toggle = html`<button type="button" class="switch${on ? ' on' : ''}" role="switch" aria-checked="${String(on)}"
    aria-label="${label}" data-switch="${key}" data-on="${on ? '1' : '0'}"></button>`;
  return html`<div class="ctl">
    <div class="ctl-head"><span class="ctl-label">${label}</span>${toggle}</div>
    ${help(helpText)}
  </div>`;
}

function sectionHtml(id, title, body) {
  const open = sectionOpen[id];
  return html`<div class="ctl-section" data-section-id="${id}">
    <div class="disclosure-head" data-section="${id}">
      <span>${title}</span><span class="switch${open ? ' on' : ''}"></span>
    </div>
    ${open && html`<div class="ctl-section-body">${body()}</div>`}
  </div>`;
}

// ---- the view's parts, given what the render sees ----

class Sheet {
  constructor(config, status) {
    this.config = config;
    this.status = status;
    this.info = categoryInfo(config);
  }

  value(key, fallback = CONTROLS[key] ? CONTROLS[key].fallback : undefined) {
    return draft.effective(this.config, key, fallback);
  }

  on(key) {
    return Boolean(this.value(key));
  }

  slider(key) {
    return sliderHtml(CONTROLS[key], this.value(key));
  }

  toggle(key) {
    const c = CONTROLS[key];
    return switchHtml(key, c.label, this.on(key), c.help);
  }

  override(prefix, category, label, fallback) {
    const control = overrideControl(prefix, category, label);
    return sliderHtml(control, draft.effectiveOverride(this.config, control.key, fallback));
  }

  get strategy() {
    return this.value('strategy', ALL_SPORTS_STRATEGY);
  }

  get allSports() {
    return this.strategy === ALL_SPORTS_STRATEGY;
  }

  get stopLossOn() {
    return asNumber(this.value('sl_pct', STOP_LOSS.fallback), STOP_LOSS.fallback) < STOP_LOSS.onBelow;
  }
}

function presetCardHtml(sheet) {
  const saved = Array.isArray(store.savedPresets) ? store.savedPresets.filter((p) => p && typeof p === 'object') : [];
  renderedSaved = saved;
  const active = activePresetId({
    config: sheet.config,
    draft: draft.entries,
    saved,
    lastAppliedId: store.lastAppliedPresetID,
  });
  const badge = (on) => on && html`<span class="preset-badge">ACTIVE</span>`;
  const text = (name, line) =>
    html`<div class="preset-text"><div class="preset-name">${name}</div><div class="preset-sub">${line}</div></div>`;
  const builtIn = (p) => html`<div class="preset${active === p.id ? ' active' : ''}" data-preset="${p.id}">
      ${text(p.name, p.line)}${badge(active === p.id)}
    </div>`;
  const own = (p, i) => html`<div class="preset${active === p.id ? ' active' : ''}" data-saved="${i}">
      ${text(p.name, controlsSummary(p.fields))}${badge(active === p.id)}
      <button type="button" class="preset-delete" title="Delete" data-saved-delete="${i}">✕</button>
    </div>`;
  const body = html`${PRESETS.map(builtIn)}
    ${saved.length > 0 && html`<div class="preset-heading">My presets</div>${saved.map(own)}`}
    <button type="button" class="btn ghost wide" data-action="save-preset">Save current setup as preset</button>`;
  return { html: card('Strategy preset', body), active, saved };
}

function activeCardHtml(sheet, active, saved) {
  const name = activePresetName(active, { config: sheet.config, saved });
  const line = sheet.allSports
    ? html`Buys whoever the crowd has as the favorite,<br>in any sport — using the price and the clock only.`
    : html`Running <b>${sheet.strategy}</b> — not one of the setups this app controls.`;
  const winRate = sheet.status && sheet.status.win_rate !== undefined && sheet.status.win_rate !== null;
  const rate = winRate && html`<div class="active-rate">
      <div class="active-rate-value">${pct(sheet.status.win_rate, 1)}</div>
      <div class="active-rate-label">win rate</div>
    </div>`;
  return card(
    'Active strategy',
    html`<div class="active-strategy">
      <div class="active-text">
        <div class="active-name accent">${name}</div>
        <div class="active-line secondary">${line}</div>
      </div>
      ${rate}
    </div>`,
  );
}

function sizingCardHtml(sheet) {
  const goal = asNumber(sheet.value('simple_target_profit'), 1);
  const entry = asNumber(sheet.value('agnostic_min_entry_price'), 0.85);
  const needed = goal / Math.max(0.001, 1 - entry);
  const balance = asNumber(sheet.status && sheet.status.balance, 0);
  const cap = balance * asNumber(sheet.value('position_pct_max'), 0.25);
  const buy = Math.min(needed, cap);
  return card(
    'Position sizing',
    sheet.slider('simple_target_profit'),
    sheet.slider('position_pct_max'),
    sheet.slider('position_pct_min'),
    html`<div class="ctl-why sizing-line">To clear ${money(goal)} at ${pct(entry, 0)} it needs ${money(needed)} —
      your cap allows ${money(cap)}, so it buys ${money(buy)}.</div>`,
  );
}

const PROGRESS_INTRO =
  'How far into a match each sport must be before the bot buys, checked against a live score feed. ' +
  '50% ≈ halftime; 0% turns that sport off. Only these sports have a live feed — others are skipped while any is on.';

function entryCardHtml(sheet) {
  if (!sheet.allSports) {
    return card(
      'Entry rules',
      html`<div class="ctl-note">This bot is running <b>${sheet.strategy}</b>, which isn't one of the setups this app
        controls. Pick <b>Sample preset</b> or <b>Custom</b> above and hit Apply to move it onto the all-sports
        engine.</div>`,
    );
  }
  const { categories, progress, labelOf } = sheet.info;
  const lowest = sheet.value('agnostic_min_entry_price');
  const highest = sheet.value('agnostic_max_entry_price');
  const hold = sheet.value('agnostic_hold_minutes');
  const minProgress = sheet.value('agnostic_min_event_progress', 0);
  const band = () =>
    categories.map((cat) => [
      html`<div class="ctl-caption">${labelOf(cat)}</div>`,
      sheet.override('ov_min_', cat, 'Lowest', lowest),
      sheet.override('ov_max_', cat, 'Highest', highest),
    ]);
  const holds = () => categories.map((cat) => sheet.override('ov_hold_', cat, labelOf(cat), hold));
  const progressBody = () =>
    html`<div class="ctl-help">${PROGRESS_INTRO}</div>${
      progress.length > 0
        ? progress.map((cat) => sheet.override('ov_prog_', cat, labelOf(cat), minProgress))
        : html`<div class="ctl-note">This bot reports no sports with a live game feed.</div>`
    }`;
  return card(
    'Entry rules · all sports',
    sheet.slider('agnostic_min_entry_price'),
    sheet.slider('agnostic_max_entry_price'),
    sectionHtml('band', 'Win Chance · Per Sport (optional)', band),
    sheet.toggle('agnostic_live_only'),
    sheet.slider('agnostic_min_up_move'),
    sheet.slider('agnostic_hold_minutes'),
    sectionHtml('hold', 'Hold Time · Per Sport (optional)', holds),
    sectionHtml('progress', 'How Far Into Game (per sport)', progressBody),
  );
}

function listOf(v) {
  return Array.isArray(v) ? v.map(String) : [];
}

function sportsCardHtml(sheet) {
  const { categories, sports, labelOf } = sheet.info;
  if (sheet.allSports) {
    const chosen = listOf(sheet.value('agnostic_categories', []));
    const everySport = html`<button type="button" class="chip${chosen.length === 0 ? ' on' : ''}"
      data-chip-all="1">All sports</button>`;
    const chip = (cat) => html`<button type="button" class="chip${chosen.includes(cat) ? ' on' : ''}"
      data-chip-cat="${cat}">${labelOf(cat)}</button>`;
    return card(
      'Sports · pick anything',
      html`<div class="ctl-help">Pick which sports to trade. With none selected the bot can trade every sport it
        supports.</div>`,
      html`<div class="chips">${everySport}${categories.map(chip)}</div>`,
    );
  }
  const disabled = listOf(sheet.value('sports_disabled', []));
  const chip = (key) => html`<button type="button" class="chip${disabled.includes(key) ? '' : ' on'}"
    data-chip-sport="${key}">${key.toUpperCase()}</button>`;
  return card(
    'Sports',
    html`<div class="ctl-help">Tap a sport to turn it on or off. Highlighted means the bot can trade it.</div>`,
    sports.length === 0
      ? html`<div class="ctl-note">Connect to the bot to load its sport list.</div>`
      : html`<div class="chips">${sports.map(chip)}</div>`,
  );
}

function exitsCardHtml(sheet) {
  const { categories, labelOf } = sheet.info;
  const on = sheet.stopLossOn;
  const stop = sheet.value('sl_pct');
  const perSport = () => categories.map((cat) => sheet.override('ov_sl_', cat, labelOf(cat), stop));
  return card(
    'Exits',
    sheet.slider('tp_pct'),
    switchHtml(STOP_LOSS_KEY, STOP_LOSS.label, on, STOP_LOSS.help),
    on && [sheet.slider('sl_pct'), sectionHtml('sl', 'Stop Loss · Per Sport (optional)', perSport)],
  );
}

function groupCards(sheet, id) {
  switch (id) {
    case 'big':
      return [sizingCardHtml(sheet), entryCardHtml(sheet), sportsCardHtml(sheet), exitsCardHtml(sheet)];
    case 'tune':
      return [
        card(
          'Liquidity check',
          sheet.toggle('liquidity_gate_enabled'),
          sheet.on('liquidity_gate_enabled') && sheet.slider('liquidity_min_depth_ratio'),
        ),
        card(
          'Risk limits',
          sheet.slider('max_positions'),
          sheet.slider('max_entries_per_market'),
          sheet.slider('max_deployed'),
        ),
      ];
    case 'rare':
      return [
        card(
          'Market filters',
          sheet.slider('kalshi_min_volume_24h'),
          sheet.slider('kalshi_min_open_interest'),
          sheet.slider('max_spread_pct'),
          sheet.toggle('skip_tie_markets'),
        ),
        card(
          'Timing',
          sheet.slider('scan_interval_seconds'),
          sheet.slider('stale_scan_seconds'),
          sheet.slider('max_hold_seconds'),
          sheet.slider('sl_blacklist_seconds'),
        ),
        card(
          'Profit harvesting',
          sheet.toggle('harvest_enabled'),
          sheet.on('harvest_enabled') && sheet.slider('harvest_interval'),
        ),
        store.isSimBot && card('Simulation realism', sheet.toggle('paper_realistic_fills')),
      ];
    default:
      return [];
  }
}

function groupHtml(sheet, group) {
  const open = groupOpen[group.id];
  const changed = group.keys.filter((key) => draft.has(key)).length;
  return html`<div class="ctl-group${open ? ' open' : ''}">
    <div class="ctl-group-head" data-group="${group.id}">
      <div class="ctl-group-text">
        <div class="ctl-group-title">${group.title}</div>
        <div class="ctl-group-sub">${group.line}</div>
      </div>
      ${changed > 0 && html`<span class="ctl-group-badge">${changed} changed</span>`}
      <span class="ctl-group-chevron">›</span>
    </div>
    ${open && html`<div class="ctl-group-body">${groupCards(sheet, group.id)}</div>`}
  </div>`;
}

function draftBarHtml() {
  const n = draft.size;
  if (n === 0) return '';
  const apply = store.isAwaitingStrategy ? 'Apply & Start' : 'Apply';
  return html`<div class="draft-bar">
    <span class="draft-count">${n} unsaved change${n === 1 ? '' : 's'}</span>
    <button type="button" class="btn ghost" data-action="discard">Discard</button>
    <button type="button" class="btn primary" data-action="apply"${applying ? ' disabled' : ''}>${apply}</button>
  </div>`;
}

// ---- render ----

function viewHtml() {
  const config = store.config;
  if (!isPlainObject(config)) {
    renderedSaved = [];
    return empty(WAITING_TEXT);
  }
  const sheet = new Sheet(config, store.status);
  const presets = presetCardHtml(sheet);
  return html`${presets.html}
    ${activeCardHtml(sheet, presets.active, presets.saved)}
    ${GROUPS.map((g) => groupHtml(sheet, g))}
    ${draftBarHtml()}`;
}

export function renderControls(el) {
  lastContainer = el;
  wire(el);
  const markup = viewHtml();
  // A box taken away by the rebuild loses its focus without the user leaving it.
  rendering = true;
  try {
    el.innerHTML = markup;
  } finally {
    rendering = false;
  }
}

// Re-renders once the pointer is released, keeping the focused field, its
// text and caret; on the next turn, so that a field the focus moves to is
// found again.
function requestRender() {
  setTimeout(() => {
    whenIdle('controls', () => {
      if (lastContainer && lastContainer.isConnected) preserveFocus(lastContainer, renderControls);
    });
  }, 0);
}

// ---- staging ----

function stage(key, value) {
  draft.stage(store.config, key, value);
  requestRender();
}

function toggledList(list, key) {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

function onSwitch(button) {
  const key = button.dataset.switch;
  const on = button.dataset.on === '1';
  if (key === STOP_LOSS_KEY) stage('sl_pct', on ? STOP_LOSS.offValue : STOP_LOSS.onValue);
  else stage(key, !on);
}

function onChip(chip) {
  const config = store.config;
  if (chip.dataset.chipAll !== undefined) {
    stage('agnostic_categories', []);
  } else if (chip.dataset.chipCat !== undefined) {
    stage('agnostic_categories', toggledList(listOf(draft.effective(config, 'agnostic_categories', [])), chip.dataset.chipCat));
  } else if (chip.dataset.chipSport !== undefined) {
    stage('sports_disabled', toggledList(listOf(draft.effective(config, 'sports_disabled', [])), chip.dataset.chipSport));
  }
}

function sliderOf(box) {
  const row = box.closest('.ctl');
  return row ? row.querySelector('input[type="range"]') : null;
}

function boxOf(slider) {
  const row = slider.closest('.ctl');
  return row ? row.querySelector('.ctl-val') : null;
}

function onBoxLeft(box) {
  if (rendering || !box.isConnected) return; // a re-render took it away, not the user
  const control = controlForKey(box.dataset.num);
  const slider = sliderOf(box);
  if (!control || !slider) return;
  const outcome = readBox(control, box.value, slider.value);
  if (outcome.revert) requestRender();
  else if (!outcome.unchanged) stage(control.key, outcome.value);
}

function onSliderMoved(slider) {
  const control = controlForKey(slider.dataset.range);
  const box = boxOf(slider);
  if (control && box) box.value = shownText(control, slider.value);
}

function onSliderReleased(slider) {
  const control = controlForKey(slider.dataset.range);
  if (control) stage(control.key, Number(slider.value));
}

// ---- presets and the draft bar ----

function loadBuiltin(id) {
  const preset = PRESETS.find((p) => p.id === id);
  if (!preset) return;
  draft.load(presetFieldsCopy(preset));
  requestRender();
}

function loadSaved(preset) {
  if (!preset) return;
  draft.load(isPlainObject(preset.fields) ? preset.fields : {}, String(preset.id));
  requestRender();
}

async function deleteSaved(preset) {
  if (!preset) return;
  const ok = await confirmModal({ title: 'Delete this preset?', body: 'It only exists on this computer.', okLabel: 'Delete' });
  if (ok) store.deletePreset(preset.id);
}

// Sends the draft as one PATCH /config, then, while the same bot still waits
// for its strategy, resumes it. Resolves to whether it succeeded; a failure
// keeps the draft (the error banner shows the engine's message).
export async function applyDraft() {
  const sent = draft.toSend();
  if (Object.keys(sent.fields).length === 0) return true;
  const epoch = draft.epoch;
  const bot = store.generation;
  applying = true;
  requestRender();
  try {
    await store.patch(sent.fields);
    // The resume belongs to the bot the settings went to: after a switch to
    // the other bot nothing more is sent.
    if (store.generation === bot && store.isAwaitingStrategy) await store.resume();
    if (sent.marker !== null) store.markPresetApplied(sent.marker);
    if (draft.epoch === epoch) draft.settle(sent);
    return true;
  } catch {
    return false; // the store's action wrapper has put the message in the banner
  } finally {
    applying = false;
    requestRender();
  }
}

function discardDraft() {
  draft.clear();
  requestRender();
}

async function saveAsPreset() {
  const name = await promptModal({
    title: 'Save preset',
    body: 'Applies the current setup to the bot, then saves it under this name.',
    placeholder: 'My strategy',
    okLabel: 'Apply & Save',
  });
  if (!name) return;
  await applyDraft();
  store.savePreset(name);
}

function onClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const hit = (selector) => target.closest(selector);
  let el;
  if ((el = hit('[data-switch]'))) onSwitch(el);
  else if ((el = hit('.chip'))) onChip(el);
  else if ((el = hit('[data-group]'))) {
    groupOpen[el.dataset.group] = !groupOpen[el.dataset.group];
    requestRender();
  } else if ((el = hit('[data-section]'))) {
    sectionOpen[el.dataset.section] = !sectionOpen[el.dataset.section];
    requestRender();
  } else if ((el = hit('[data-saved-delete]'))) deleteSaved(renderedSaved[Number(el.dataset.savedDelete)]);
  else if ((el = hit('[data-saved]'))) loadSaved(renderedSaved[Number(el.dataset.saved)]);
  else if ((el = hit('[data-preset]'))) loadBuiltin(el.dataset.preset);
  else if ((el = hit('[data-action]'))) {
    const action = el.dataset.action;
    if (action === 'apply') applyDraft();
    else if (action === 'discard') discardDraft();
    else if (action === 'save-preset') saveAsPreset();
  }
}

// One set of listeners per container, on the container itself: the markup
// inside is rebuilt on every render.
function wire(el) {
  if (wired.has(el)) return;
  wired.add(el);
  el.addEventListener('click', onClick);
  el.addEventListener('input', (event) => {
    if (event.target.matches && event.target.matches('input[type="range"][data-range]')) onSliderMoved(event.target);
  });
  el.addEventListener('change', (event) => {
    if (event.target.matches && event.target.matches('input[type="range"][data-range]')) onSliderReleased(event.target);
  });
  el.addEventListener('focusout', (event) => {
    if (event.target.matches && event.target.matches('input[data-num]')) onBoxLeft(event.target);
  });
  el.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target.matches && event.target.matches('input[data-num]')) {
      event.preventDefault();
      event.target.blur();
    }
  });
}
