// The Controls view: how the bot in view trades on the all-sports strategy.
// Every slider, box, switch, chip and preset tap only stages a value into the
// draft; Apply sends the whole draft as one PATCH /config (and starts a bot
// that waits for its strategy), Discard throws it away.
//
// Every outside string (saved preset names, category labels and keys, the
// engine's strategy) is escaped before it enters the markup.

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
import { escapeHtml, money, pct } from '../format.js';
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

const esc = escapeHtml;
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

function sliderHtml(control, value) {
  const unit = unitOf(control);
  const key = esc(control.key);
  const n = Number(value);
  return (
    '<div class="ctl"><div class="ctl-head">' +
    `<span class="ctl-label">${esc(control.label)}</span>` +
    `<input class="ctl-val" type="text" inputmode="decimal" autocomplete="off" data-num="${key}" ` +
    `value="${esc(shownText(control, value))}">` +
    (unit.suffix ? `<span class="ctl-unit">${esc(unit.suffix)}</span>` : '') +
    '</div>' +
    `<input type="range" data-range="${key}" min="${control.min}" max="${control.max}" step="${control.step}"` +
    `${Number.isFinite(n) ? ` value="${n}"` : ''}>` +
    (control.help ? `<div class="ctl-help">${esc(control.help)}</div>` : '') +
    '</div>'
  );
}

function switchHtml(key, label, on, help) {
  return (
    '<div class="ctl"><div class="ctl-head">' +
    `<span class="ctl-label">${esc(label)}</span>` +
    `<button type="button" class="switch${on ? ' on' : ''}" role="switch" aria-checked="${on}" ` +
    `aria-label="${esc(label)}" data-switch="${esc(key)}" data-on="${on ? '1' : '0'}"></button>` +
    '</div>' +
    (help ? `<div class="ctl-help">${esc(help)}</div>` : '') +
    '</div>'
  );
}

function cardHtml(title, body) {
  return `<div class="card"><div class="card-title">${esc(title)}</div>${body}</div>`;
}

function sectionHtml(id, title, body) {
  const open = sectionOpen[id];
  return (
    `<div class="ctl-section" data-section-id="${id}">` +
    `<div class="disclosure-head" data-section="${id}"><span>${esc(title)}</span>` +
    `<span class="switch${open ? ' on' : ''}"></span></div>` +
    (open ? `<div class="ctl-section-body">${body()}</div>` : '') +
    '</div>'
  );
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
  const badge = (on) => (on ? '<span class="preset-badge">ACTIVE</span>' : '');
  let body = PRESETS.map(
    (p) =>
      `<div class="preset${active === p.id ? ' active' : ''}" data-preset="${p.id}">` +
      `<div class="preset-text"><div class="preset-name">${esc(p.name)}</div>` +
      `<div class="preset-sub">${esc(p.line)}</div></div>${badge(active === p.id)}</div>`,
  ).join('');
  if (saved.length > 0) {
    body += '<div class="preset-heading">My presets</div>';
    body += saved
      .map(
        (p, i) =>
          `<div class="preset${active === p.id ? ' active' : ''}" data-saved="${i}">` +
          `<div class="preset-text"><div class="preset-name">${esc(p.name)}</div>` +
          `<div class="preset-sub">${esc(controlsSummary(p.fields))}</div></div>${badge(active === p.id)}` +
          `<button type="button" class="preset-delete" title="Delete" data-saved-delete="${i}">✕</button></div>`,
      )
      .join('');
  }
  body += '<button type="button" class="btn ghost wide" data-action="save-preset">Save current setup as preset</button>';
  return { html: cardHtml('Strategy preset', body), active, saved };
}

function activeCardHtml(sheet, active, saved) {
  const name = activePresetName(active, { config: sheet.config, saved });
  const line = sheet.allSports
    ? 'Buys whoever the crowd has as the favorite,<br>in any sport — using the price and the clock only.'
    : `Running <b>${esc(sheet.strategy)}</b> — not one of the setups this app controls.`;
  const rate = sheet.status && sheet.status.win_rate !== undefined && sheet.status.win_rate !== null
    ? '<div class="active-rate">' +
      `<div class="active-rate-value">${esc(pct(sheet.status.win_rate, 1))}</div>` +
      '<div class="active-rate-label">win rate</div></div>'
    : '';
  return cardHtml(
    'Active strategy',
    '<div class="active-strategy"><div class="active-text">' +
      `<div class="active-name accent">${esc(name)}</div><div class="active-line secondary">${line}</div>` +
      `</div>${rate}</div>`,
  );
}

function sizingCardHtml(sheet) {
  const goal = asNumber(sheet.value('simple_target_profit'), 1);
  const entry = asNumber(sheet.value('agnostic_min_entry_price'), 0.85);
  const needed = goal / Math.max(0.001, 1 - entry);
  const balance = asNumber(sheet.status && sheet.status.balance, 0);
  const cap = balance * asNumber(sheet.value('position_pct_max'), 0.25);
  const buy = Math.min(needed, cap);
  return cardHtml(
    'Position sizing',
    sheet.slider('simple_target_profit') +
      sheet.slider('position_pct_max') +
      sheet.slider('position_pct_min') +
      `<div class="ctl-why sizing-line">To clear ${money(goal)} at ${pct(entry, 0)} it needs ${money(needed)} — ` +
      `your cap allows ${money(cap)}, so it buys ${money(buy)}.</div>`,
  );
}

const PROGRESS_INTRO =
  'How far into a match each sport must be before the bot buys, checked against a live score feed. ' +
  '50% ≈ halftime; 0% turns that sport off. Only these sports have a live feed — others are skipped while any is on.';

function entryCardHtml(sheet) {
  if (!sheet.allSports) {
    return cardHtml(
      'Entry rules',
      `<div class="ctl-note">This bot is running <b>${esc(sheet.strategy)}</b>, which isn't one of the setups this ` +
        'app controls. Pick <b>Sample preset</b> or <b>Custom</b> above and hit Apply to move it onto the ' +
        'all-sports engine.</div>',
    );
  }
  const { categories, progress, labelOf } = sheet.info;
  const lowest = sheet.value('agnostic_min_entry_price');
  const highest = sheet.value('agnostic_max_entry_price');
  const hold = sheet.value('agnostic_hold_minutes');
  const minProgress = sheet.value('agnostic_min_event_progress', 0);
  const band = () =>
    categories
      .map(
        (cat) =>
          `<div class="ctl-caption">${esc(labelOf(cat))}</div>` +
          sheet.override('ov_min_', cat, 'Lowest', lowest) +
          sheet.override('ov_max_', cat, 'Highest', highest),
      )
      .join('');
  const holds = () => categories.map((cat) => sheet.override('ov_hold_', cat, labelOf(cat), hold)).join('');
  const progressBody = () =>
    `<div class="ctl-help">${esc(PROGRESS_INTRO)}</div>` +
    (progress.length > 0
      ? progress.map((cat) => sheet.override('ov_prog_', cat, labelOf(cat), minProgress)).join('')
      : '<div class="ctl-note">This bot reports no sports with a live game feed.</div>');
  return cardHtml(
    'Entry rules · all sports',
    sheet.slider('agnostic_min_entry_price') +
      sheet.slider('agnostic_max_entry_price') +
      sectionHtml('band', 'Win Chance · Per Sport (optional)', band) +
      sheet.toggle('agnostic_live_only') +
      sheet.slider('agnostic_min_up_move') +
      sheet.slider('agnostic_hold_minutes') +
      sectionHtml('hold', 'Hold Time · Per Sport (optional)', holds) +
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
    const chip = (on, attr, text) => `<button type="button" class="chip${on ? ' on' : ''}" ${attr}>${esc(text)}</button>`;
    return cardHtml(
      'Sports · pick anything',
      '<div class="ctl-help">Pick which sports to trade. With none selected the bot can trade every sport it ' +
        'supports.</div><div class="chips">' +
        chip(chosen.length === 0, 'data-chip-all="1"', 'All sports') +
        categories.map((cat) => chip(chosen.includes(cat), `data-chip-cat="${esc(cat)}"`, labelOf(cat))).join('') +
        '</div>',
    );
  }
  const disabled = listOf(sheet.value('sports_disabled', []));
  const body =
    sports.length === 0
      ? '<div class="ctl-note">Connect to the bot to load its sport list.</div>'
      : '<div class="chips">' +
        sports
          .map(
            (key) =>
              `<button type="button" class="chip${disabled.includes(key) ? '' : ' on'}" ` +
              `data-chip-sport="${esc(key)}">${esc(key.toUpperCase())}</button>`,
          )
          .join('') +
        '</div>';
  return cardHtml(
    'Sports',
    '<div class="ctl-help">Tap a sport to turn it on or off. Highlighted means the bot can trade it.</div>' + body,
  );
}

function exitsCardHtml(sheet) {
  const { categories, labelOf } = sheet.info;
  const on = sheet.stopLossOn;
  let body = sheet.slider('tp_pct') + switchHtml(STOP_LOSS_KEY, STOP_LOSS.label, on, STOP_LOSS.help);
  if (on) {
    const stop = sheet.value('sl_pct');
    body +=
      sheet.slider('sl_pct') +
      sectionHtml('sl', 'Stop Loss · Per Sport (optional)', () =>
        categories.map((cat) => sheet.override('ov_sl_', cat, labelOf(cat), stop)).join(''),
      );
  }
  return cardHtml('Exits', body);
}

function groupCards(sheet, id) {
  switch (id) {
    case 'big':
      return sizingCardHtml(sheet) + entryCardHtml(sheet) + sportsCardHtml(sheet) + exitsCardHtml(sheet);
    case 'tune':
      return (
        cardHtml(
          'Liquidity check',
          sheet.toggle('liquidity_gate_enabled') +
            (sheet.on('liquidity_gate_enabled') ? sheet.slider('liquidity_min_depth_ratio') : ''),
        ) +
        cardHtml(
          'Risk limits',
          sheet.slider('max_positions') + sheet.slider('max_entries_per_market') + sheet.slider('max_deployed'),
        )
      );
    case 'rare':
      return (
        cardHtml(
          'Market filters',
          sheet.slider('kalshi_min_volume_24h') +
            sheet.slider('kalshi_min_open_interest') +
            sheet.slider('max_spread_pct') +
            sheet.toggle('skip_tie_markets'),
        ) +
        cardHtml(
          'Timing',
          sheet.slider('scan_interval_seconds') +
            sheet.slider('stale_scan_seconds') +
            sheet.slider('max_hold_seconds') +
            sheet.slider('sl_blacklist_seconds'),
        ) +
        cardHtml(
          'Profit harvesting',
          sheet.toggle('harvest_enabled') + (sheet.on('harvest_enabled') ? sheet.slider('harvest_interval') : ''),
        ) +
        (store.isSimBot ? cardHtml('Simulation realism', sheet.toggle('paper_realistic_fills')) : '')
      );
    default:
      return '';
  }
}

function groupHtml(sheet, group) {
  const open = groupOpen[group.id];
  const changed = group.keys.filter((key) => draft.has(key)).length;
  return (
    `<div class="ctl-group${open ? ' open' : ''}">` +
    `<div class="ctl-group-head" data-group="${group.id}">` +
    `<div class="ctl-group-text"><div class="ctl-group-title">${esc(group.title)}</div>` +
    `<div class="ctl-group-sub">${esc(group.line)}</div></div>` +
    (changed > 0 ? `<span class="ctl-group-badge">${changed} changed</span>` : '') +
    '<span class="ctl-group-chevron">›</span></div>' +
    (open ? `<div class="ctl-group-body">${groupCards(sheet, group.id)}</div>` : '') +
    '</div>'
  );
}

function draftBarHtml() {
  const n = draft.size;
  if (n === 0) return '';
  const apply = store.isAwaitingStrategy ? 'Apply &amp; Start' : 'Apply';
  return (
    `<div class="draft-bar"><span class="draft-count">${n} unsaved change${n === 1 ? '' : 's'}</span>` +
    '<button type="button" class="btn ghost" data-action="discard">Discard</button>' +
    `<button type="button" class="btn primary" data-action="apply"${applying ? ' disabled' : ''}>${apply}</button>` +
    '</div>'
  );
}

// ---- render ----

function viewHtml() {
  const config = store.config;
  if (!isPlainObject(config)) {
    renderedSaved = [];
    return `<div class="empty">${WAITING_TEXT}</div>`;
  }
  const sheet = new Sheet(config, store.status);
  const presets = presetCardHtml(sheet);
  return (
    presets.html +
    activeCardHtml(sheet, presets.active, presets.saved) +
    GROUPS.map((g) => groupHtml(sheet, g)).join('') +
    draftBarHtml()
  );
}

export function renderControls(el) {
  lastContainer = el;
  wire(el);
  const html = viewHtml();
  // A box taken away by the rebuild loses its focus without the user leaving it.
  rendering = true;
  try {
    el.innerHTML = html;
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
