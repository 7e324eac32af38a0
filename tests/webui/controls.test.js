// The Controls view in chromium against real engines: presets and the
// active-preset marks, staging by slider, box, switch and per-sport slider
// without anything reaching the engine, Apply as one PATCH /config (then the
// resume of a bot that waits, and only of that bot), the engine's refusal,
// Discard, the preset dialogs, a bot on another strategy, and outside text
// that carries markup.

import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { valueMatches } from '../../webui/js/active_preset.js';
import { PRESETS } from '../../webui/js/builtin_presets.js';
import { capturePresetFields } from '../../webui/js/presets.js';
import { browserPage, dismissPicker, texts, waitConnected } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { MODE_FILES, engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown, pageNow, runClockUntil, storeState, textOf, withModule } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const MARKUP = '<img src=x onerror="window.__ran=1">';

let browser;
let exchange;
let site;
const running = []; // everything a test started, stopped at the end

before(async () => {
  exchange = await startFakeExchange();
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all(running.map((r) => r.stop()));
  await Promise.all([site?.close(), exchange?.stop()]);
});

// A simulation and a live engine as the desktop starts them, each behind a
// stand-in front: waiting for a strategy (a first run), or resumed.
async function startBots({ waiting = false } = {}) {
  const { home, dataDir } = engineFolders();
  const [sim, live] = await Promise.all([
    startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: waiting }),
    startEngine({ mode: 'live', home, dataDir, exchange, pickStrategy: waiting }),
  ]);
  if (!waiting) await Promise.all([sim, live].map((engine) => engineJson(engine, '/resume', { method: 'POST' })));
  const [simFront, liveFront] = await Promise.all([startStandInFront(sim), startStandInFront(live)]);
  const bots = { home, dataDir, sim, live, simFront, liveFront, token: sim.token };
  running.push(simFront, liveFront, sim, live);
  return bots;
}

async function engineJson(engine, route, init) {
  const reply = await engine.request(route, init);
  const body = await reply.json();
  assert.equal(reply.status, 200, `${route}: ${JSON.stringify(body)}`);
  return body;
}

const patchEngine = (engine, fields) => engineJson(engine, '/config', { method: 'PATCH', body: fields });

// The page on the Controls view of the simulation bot (the picker, when it
// opens by itself, sent away first).
async function openControls(bots, options = {}) {
  const { context, page } = await browserPage(browser, site, {
    sim: bots.simFront, live: bots.liveFront, token: bots.token, ...options,
  });
  await dismissPicker(page);
  await page.click('#nav button[data-view="controls"]');
  await eventually(async () => (await page.$('#view-controls .preset')) !== null, { what: 'the Controls view' });
  return { context, page };
}

const draftOf = (page) => withModule(page, 'js/views/controls.js', (m) => m.controlsDraft().entries);
const draftCount = (page) => page.$eval('#view-controls', (el) => el.querySelector('.draft-count')?.textContent ?? null);
const requestsTo = (front, method, route) => front.requests().filter((r) => r.method === method && r.path === route);

// Resolves once no poll is in flight (a refresh asked for now runs after the
// one in flight, and ends before the next tick of the page's paused clock).
const settled = (page) => withModule(page, 'js/store.js', ({ store }) => store.refresh());

// Runs the page's clock to the next poll of `front`'s bot, and lets its
// outcome be painted.
async function nextPoll(page, front, what) {
  const before = requestsTo(front, 'GET', '/status').length;
  await runClockUntil(page, () => requestsTo(front, 'GET', '/status').length > before, { step: 5000, what });
  await settled(page);
}

// Marks the view's markup: a re-render replaces it and drops the mark.
const markView = (page) => page.evaluate(() => {
  document.querySelector('#view-controls .card').dataset.seen = '1';
});
const viewReRendered = (page) => page.evaluate(() => !document.querySelector('#view-controls .card').dataset.seen);

function presetRows(page) {
  return page.$$eval('#view-controls .preset', (rows) =>
    rows.map((r) => [
      r.querySelector('.preset-name').textContent,
      r.querySelector('.preset-sub').textContent,
      r.classList.contains('active'),
      r.querySelector('.preset-badge')?.textContent ?? '',
    ]),
  );
}

describe('Apply', () => {
  it('on an engine awaiting a strategy: one PATCH, then the resume; the settings hold the draft and survive a restart', async () => {
    const bots = await startBots({ waiting: true });
    const { context, page } = await openControls(bots);
    await page.click('#view-controls .preset[data-preset="sample"]');
    await eventually(async () => (await draftCount(page)) !== null, { what: 'the draft bar' });
    const sample = PRESETS[0].fields;
    const staged = Object.keys(sample).length;
    assert.equal(await draftCount(page), `${staged} unsaved changes`);
    assert.deepEqual(await texts(page, '#view-controls .draft-bar button'), ['Discard', 'Apply & Start']);
    assert.deepEqual(requestsTo(bots.simFront, 'PATCH', '/config'), [], 'a tap sends nothing');

    bots.simFront.clearRequests();
    await page.click('#view-controls .draft-bar button[data-action="apply"]');
    await eventually(() => requestsTo(bots.simFront, 'POST', '/resume').length === 1, { what: 'the resume' });
    const sent = bots.simFront.requests().filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(sent, ['PATCH /config', 'POST /resume']);
    assert.deepEqual(requestsTo(bots.simFront, 'PATCH', '/config')[0].body, sample);

    // The front sees the resume as it is sent; the engine logs it once it has taken it.
    const resumedLine = '[API] Bot RESUMED — new entries allowed';
    await eventually(() => bots.sim.log().includes(resumedLine), { what: 'the resume in the log' });
    const log = bots.sim.log();
    const patched = log.indexOf('[API] Config patched: ');
    const resumed = log.indexOf(resumedLine);
    assert.ok(patched !== -1 && resumed !== -1, log);
    assert.ok(patched < resumed, 'the settings go first, then the resume');

    // Maps come back in the engine's key order.
    const sortedMap = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v);
    const holds = (config) => Object.entries(sample).every(([key, value]) => valueMatches(sortedMap(value), sortedMap(config[key])));
    assert.ok(holds(await engineJson(bots.sim, '/config')), '/config holds the draft');
    const saved = JSON.parse(readFileSync(path.join(bots.dataDir, 'veltrix_paper_config.json'), 'utf8'));
    for (const key of ['strategy', 'agnostic_min_entry_price', 'agnostic_max_entry_price', 'agnostic_hold_minutes', 'tp_pct', 'sl_pct']) {
      assert.ok(valueMatches(sample[key], saved[key]), `saved ${key}`);
    }
    assert.equal((await engineJson(bots.sim, '/status')).awaiting_strategy, false);

    await eventually(async () => (await draftCount(page)) === null, { what: 'the draft to empty' });
    assert.deepEqual((await presetRows(page)).map((r) => [r[0], r[2], r[3]]), [
      ['Sample preset', true, 'ACTIVE'], ['Custom', false, ''],
    ]);
    assert.equal(await page.textContent('#view-controls .active-name'), 'Sample preset');

    // The engine restarted from its files keeps the applied settings.
    await bots.sim.stop();
    rmSync(path.join(bots.dataDir, MODE_FILES.sim.runtime), { force: true });
    const again = await startEngine({ mode: 'sim', home: bots.home, dataDir: bots.dataDir, exchange, pickStrategy: false });
    running.push(again);
    assert.ok(holds(await engineJson(again, '/config')), 'the restarted engine holds the draft');
    await context.close();
  });

  it('on a running engine sends the PATCH only', async () => {
    const bots = await startBots();
    const { context, page } = await openControls(bots);
    await page.fill('#view-controls input[data-num="max_positions"]', '12');
    await page.press('#view-controls input[data-num="max_positions"]', 'Enter');
    await eventually(async () => (await draftCount(page)) === '1 unsaved change', { what: 'the staged value' });
    assert.deepEqual(await texts(page, '#view-controls .draft-bar button'), ['Discard', 'Apply']);
    bots.simFront.clearRequests();
    await page.click('#view-controls .draft-bar button[data-action="apply"]');
    await eventually(async () => (await draftCount(page)) === null, { what: 'the apply' });
    const sent = bots.simFront.requests().filter((r) => r.method !== 'GET').map((r) => [`${r.method} ${r.path}`, r.body]);
    assert.deepEqual(sent, [['PATCH /config', { max_positions: 12 }]]);
    assert.equal((await engineJson(bots.sim, '/config')).max_positions, 12);
    await context.close();
  });

  it('on the simulation bot, with "Live" pressed while its PATCH is held: no resume, the live bot still awaits', async () => {
    const bots = await startBots({ waiting: true });
    const { context, page } = await openControls(bots);
    await page.click('#view-controls .preset[data-preset="custom"]');
    await eventually(async () => (await draftCount(page)) !== null, { what: 'the draft bar' });
    const release = bots.simFront.hold('PATCH /config');
    await page.click('#view-controls .draft-bar button[data-action="apply"]');
    await eventually(() => requestsTo(bots.simFront, 'PATCH', '/config').length === 1, { what: 'the PATCH to arrive' });
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await storeState(page)).mode === 'live', { what: 'the live bot selected' });
    await waitConnected(page, 'the live bot');
    release();
    await eventually(async () => (await engineJson(bots.sim, '/config')).strategy === 'market_favorites', { what: 'the PATCH to land' });
    await eventually(async () => !(await storeState(page)).busy, { what: 'the action to end' });
    // A poll of the live bot after the action ended: anything Apply would still send has gone by now.
    const polls = requestsTo(bots.liveFront, 'GET', '/status').length;
    await page.click('#btn-refresh');
    await eventually(() => requestsTo(bots.liveFront, 'GET', '/status').length > polls, { what: 'a later poll' });

    assert.deepEqual(requestsTo(bots.liveFront, 'POST', '/resume'), []);
    assert.deepEqual(requestsTo(bots.simFront, 'POST', '/resume'), []);
    assert.deepEqual(requestsTo(bots.liveFront, 'PATCH', '/config'), []);
    assert.equal((await engineJson(bots.live, '/status')).awaiting_strategy, true);
    assert.equal((await engineJson(bots.sim, '/status')).awaiting_strategy, true);
    assert.deepEqual(await draftOf(page), {}, 'the switch dropped the draft');
    await context.close();
  });

  it('refused by the engine: the banner shows its message and the draft stays', async () => {
    const bots = await startBots();
    const greedy = { id: 'pgreedy', name: 'Too greedy', fields: { strategy: 'market_favorites', tp_pct: 0.9, agnostic_side: 'favorite' } };
    const { context, page } = await openControls(bots, { stored: { 'mw.savedPresets': [greedy] } });
    await page.click('#view-controls .preset[data-saved="0"]');
    await eventually(async () => (await draftCount(page)) === '4 unsaved changes', { what: 'the preset loaded' });
    await page.click('#view-controls .draft-bar button[data-action="apply"]');
    await eventually(() => isShown(page, 'err-banner'), { what: 'the error banner' });
    assert.equal(await textOf(page, 'err-text'), 'HTTP 400 — tp_pct=0.9 out of range [0.005, 0.5]');
    await eventually(async () => !(await storeState(page)).busy, { what: 'the action to end' });
    assert.equal(await draftCount(page), '4 unsaved changes');
    assert.equal((await draftOf(page)).tp_pct, 0.9);
    assert.equal(await page.textContent('#view-controls .active-name'), 'Too greedy');
    assert.equal((await engineJson(bots.sim, '/config')).tp_pct, 0.04, 'nothing changed');
    await context.close();
  });
});

describe('staging', () => {
  let bots;
  before(async () => {
    bots = await startBots();
    await patchEngine(bots.sim, { agnostic_hold_overrides: { soccer: 20 }, strategy: 'market_favorites' });
  });

  it('dragging a slider while polls arrive: the box follows, nothing re-renders, one value is staged on release', async () => {
    const { context, page } = await openControls(bots, { clock: true });
    const slider = await page.$('#view-controls input[data-range="position_pct_max"]');
    const box = await slider.boundingBox();
    const at = (value) => box.x + 7 + (box.width - 14) * ((value - 0.01) / 0.99);
    const y = box.y + box.height / 2;
    await markView(page);

    await page.mouse.move(at(0.15), y);
    await page.mouse.down();
    await page.mouse.move(at(0.4), y, { steps: 4 });
    for (let i = 0; i < 2; i += 1) await nextPoll(page, bots.simFront, `poll ${i + 1}`);
    await page.mouse.move(at(0.6), y, { steps: 4 });
    const shown = await page.$eval('#view-controls input[data-num="position_pct_max"]', (el) => el.value);
    const value = await slider.evaluate((el) => Number(el.value));
    assert.equal(shown, String(Math.round(value * 100)), 'the box follows the slider');
    assert.ok(value > 0.5 && value < 0.7, String(value));
    assert.equal(await viewReRendered(page), false, 'no re-render while the pointer is held');
    assert.deepEqual(await draftOf(page), {}, 'nothing staged while dragging');

    await page.mouse.up();
    await page.clock.runFor(50);
    await eventually(async () => (await draftCount(page)) === '1 unsaved change', { what: 'the staged value' });
    assert.deepEqual(await draftOf(page), { position_pct_max: value });
    assert.equal(await page.$eval('#view-controls input[data-num="position_pct_max"]', (el) => el.value), String(Math.round(value * 100)));
    assert.deepEqual(requestsTo(bots.simFront, 'PATCH', '/config'), []);
    await context.close();
  });

  it('a number box stages on Enter or leaving it, converted and clamped; text reverts', async () => {
    const { context, page } = await openControls(bots);
    await page.click('#view-controls .ctl-group-head[data-group="rare"]');
    await eventually(async () => (await page.$('#view-controls input[data-num="stale_scan_seconds"]')) !== null);
    const boxValue = (key) => page.$eval(`#view-controls input[data-num="${key}"]`, (el) => el.value);
    assert.equal(await boxValue('max_hold_seconds'), '6.0');
    assert.equal(await boxValue('stale_scan_seconds'), '30');

    await page.fill('#view-controls input[data-num="stale_scan_seconds"]', '30');
    await page.press('#view-controls input[data-num="stale_scan_seconds"]', 'Enter');
    await page.fill('#view-controls input[data-num="position_pct_max"]', 'lots');
    await page.press('#view-controls input[data-num="position_pct_max"]', 'Tab');
    await eventually(async () => (await boxValue('position_pct_max')) === '15', { what: 'the text to revert' });
    assert.deepEqual(await draftOf(page), {});

    await page.fill('#view-controls input[data-num="stale_scan_seconds"]', '45');
    await page.press('#view-controls input[data-num="stale_scan_seconds"]', 'Enter');
    await page.fill('#view-controls input[data-num="position_pct_max"]', '150');
    await page.click('#view-controls .card-title');
    await eventually(async () => Object.keys(await draftOf(page)).length === 2, { what: 'two staged values' });
    assert.deepEqual(await draftOf(page), { stale_scan_seconds: 2700, position_pct_max: 1 });
    assert.equal(await boxValue('position_pct_max'), '100');
    assert.deepEqual(await texts(page, '#view-controls .ctl-group-badge'), ['1 changed', '1 changed']);
    await context.close();
  });

  it('typing in a box while polls arrive: no re-render until 30 s, then one that keeps the text and caret; nothing staged', async () => {
    const { context, page } = await openControls(bots, { clock: true });
    const selector = '#view-controls input[data-num="max_positions"]';
    await page.click(selector);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('123');
    await page.keyboard.press('ArrowLeft');
    await markView(page);
    // The first poll's render waits; the first one 30 s after it is forced.
    await nextPoll(page, bots.simFront, 'the first poll');
    const deferredAt = await pageNow(page);
    assert.equal(await viewReRendered(page), false, 'no re-render at the first poll');
    for (let waited = 0; waited < 30000; waited = (await pageNow(page)) - deferredAt) {
      assert.equal(await viewReRendered(page), false, `no re-render ${waited / 1000} s into the wait`);
      await nextPoll(page, bots.simFront, `a poll ${waited / 1000} s into the wait`);
    }
    await eventually(() => viewReRendered(page), { what: 'the forced render' });
    const field = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      return { value: el.value, focused: document.activeElement === el, caret: [el.selectionStart, el.selectionEnd] };
    }, selector);
    assert.deepEqual(field, { value: '123', focused: true, caret: [2, 2] });
    assert.deepEqual(await draftOf(page), {}, 'a re-render is not the user leaving the box');
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    await eventually(async () => (await draftCount(page)) === '1 unsaved change');
    assert.deepEqual(await draftOf(page), { max_positions: 50 }, 'clamped into the slider\'s range');
    await context.close();
  });

  it('the tennis hold slider, with the engine holding a soccer override, stages the map with both', async () => {
    const { context, page } = await openControls(bots);
    assert.equal(await page.$('#view-controls input[data-range="ov_hold_tennis"]'), null, 'the section starts closed');
    await page.click('#view-controls .disclosure-head[data-section="hold"]');
    await eventually(async () => (await page.$('#view-controls input[data-range="ov_hold_tennis"]')) !== null, { what: 'the hold section' });
    assert.equal(await page.$eval('#view-controls input[data-num="ov_hold_soccer"]', (el) => el.value), '20');
    await page.focus('#view-controls input[data-range="ov_hold_tennis"]');
    await page.keyboard.press('ArrowRight');
    await eventually(async () => (await draftCount(page)) === '1 unsaved change', { what: 'the staged map' });
    assert.deepEqual(await draftOf(page), { agnostic_hold_overrides: { soccer: 20, tennis: 1 } });
    assert.deepEqual(requestsTo(bots.simFront, 'PATCH', '/config'), []);
    await context.close();
  });

  it('the stop-loss switch: on stages 0.35 and shows its slider, off stages 0.99 and hides it', async () => {
    const { context, page } = await openControls(bots);
    const slLook = () => page.evaluate(() => ({
      on: document.querySelector('#view-controls [data-switch="stop-loss"]').classList.contains('on'),
      slider: document.querySelector('#view-controls input[data-range="sl_pct"]')?.value ?? null,
      section: document.querySelector('#view-controls [data-section="sl"]') !== null,
    }));
    assert.deepEqual(await slLook(), { on: true, slider: '0.05', section: true }, 'the engine holds 0.04');
    await page.click('#view-controls [data-switch="stop-loss"]');
    await eventually(async () => !(await slLook()).on, { what: 'the switch off' });
    assert.deepEqual(await slLook(), { on: false, slider: null, section: false });
    assert.deepEqual(await draftOf(page), { sl_pct: 0.99 });
    await page.click('#view-controls [data-switch="stop-loss"]');
    await eventually(async () => (await slLook()).on, { what: 'the switch on' });
    assert.deepEqual(await slLook(), { on: true, slider: '0.35', section: true });
    assert.deepEqual(await draftOf(page), { sl_pct: 0.35 });
    await context.close();
  });

  it('switches and chips stage true or false and whole lists; Discard empties the draft', async () => {
    const { context, page } = await openControls(bots);
    await page.click('#view-controls [data-switch="agnostic_live_only"]');
    await page.click('#view-controls .chip[data-chip-cat="tennis"]');
    await eventually(async () => (await draftOf(page)).agnostic_categories !== undefined);
    await page.click('#view-controls .chip[data-chip-cat="soccer"]');
    await eventually(async () => (await draftOf(page)).agnostic_categories?.length === 2);
    assert.deepEqual(await draftOf(page), { agnostic_live_only: true, agnostic_categories: ['tennis', 'soccer'] });
    assert.deepEqual(await texts(page, '#view-controls .chip.on'), ['Soccer', 'Tennis']);
    await page.click('#view-controls .chip[data-chip-all]');
    await eventually(async () => (await draftOf(page)).agnostic_categories?.length === 0);
    assert.deepEqual(await texts(page, '#view-controls .chip.on'), ['All sports']);
    await page.click('#view-controls .draft-bar button[data-action="discard"]');
    await eventually(async () => (await draftCount(page)) === null, { what: 'the draft bar to go' });
    assert.deepEqual(await draftOf(page), {});
    assert.deepEqual(requestsTo(bots.simFront, 'PATCH', '/config'), []);
    await context.close();
  });

  it('a saved preset of 25 fields loads as 26 unsaved changes and shows as active', async () => {
    const config = await engineJson(bots.sim, '/config');
    const fields = capturePresetFields(config);
    assert.equal(Object.keys(fields).length, 25);
    const stored = { 'mw.savedPresets': [{ id: 'p1', name: 'Everything', fields }] };
    const { context, page } = await openControls(bots, { stored });
    assert.deepEqual((await presetRows(page)).map((r) => r[2]), [false, false, true], 'it matches the engine');
    assert.equal(await page.textContent('#view-controls .active-name'), 'Everything');
    await page.click('#view-controls .preset[data-saved="0"] .preset-text');
    await eventually(async () => (await draftCount(page)) === '26 unsaved changes', { what: 'the preset loaded' });
    await context.close();
  });

  it('a bot switch drops the draft and closes the per-sport sections, not the groups', async () => {
    const { context, page } = await openControls(bots);
    await page.click('#view-controls .ctl-group-head[data-group="tune"]');
    await page.click('#view-controls .disclosure-head[data-section="band"]');
    await page.click('#view-controls [data-switch="agnostic_live_only"]');
    await eventually(async () => (await draftCount(page)) === '1 unsaved change');
    assert.equal(await page.$('#view-controls [data-group="tune"]').then((h) => h.evaluate((el) => el.parentElement.classList.contains('open'))), false);
    assert.ok(await page.$('#view-controls input[data-range="ov_min_soccer"]'));
    const cards = () => texts(page, '#view-controls .card-title');
    assert.ok(!(await cards()).includes('Simulation realism'), 'the rare group is closed');
    await page.click('#view-controls .ctl-group-head[data-group="rare"]');
    await eventually(async () => (await cards()).includes('Simulation realism'), { what: 'the simulation card' });

    await page.click('#mode-switch button[data-mode="live"]');
    await waitConnected(page, 'the live bot');
    await eventually(async () => (await page.$('#view-controls .preset')) !== null);
    assert.deepEqual(await draftOf(page), {});
    assert.equal(await draftCount(page), null);
    assert.equal(await page.$('#view-controls input[data-range="ov_min_soccer"]'), null, 'the band section closed');
    assert.ok(!(await cards()).includes('Simulation realism'), 'only the simulation bot has it');
    assert.ok((await cards()).includes('Timing'), 'the rare group stays open');
    assert.ok(!(await cards()).includes('Risk limits'), 'the tune group stays closed');
    await context.close();
  });
});

describe('the preset card', () => {
  it('saves the current setup under a name (after applying the draft), marks it, and deletes it on request', async () => {
    const bots = await startBots();
    await patchEngine(bots.sim, { strategy: 'market_favorites' });
    const { context, page } = await openControls(bots);
    await page.click('#view-controls [data-switch="agnostic_live_only"]');
    await eventually(async () => (await draftCount(page)) === '1 unsaved change');
    await page.click('#view-controls button[data-action="save-preset"]');
    assert.equal(await textOf(page, 'modal-title'), 'Save preset');
    assert.equal(await textOf(page, 'modal-body'), 'Applies the current setup to the bot, then saves it under this name.');
    assert.equal(await textOf(page, 'modal-ok'), 'Apply & Save');
    assert.equal(await page.$eval('#modal .modal-input', (el) => el.placeholder), 'My strategy');
    await page.fill('#modal .modal-input', 'Live only');
    await page.click('#modal-ok');
    await eventually(async () => (await presetRows(page)).length === 3, { what: 'the saved row' });
    assert.equal((await engineJson(bots.sim, '/config')).agnostic_live_only, true, 'applied first');
    const saved = await withModule(page, 'js/store.js', ({ store }) => store.savedPresets);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].name, 'Live only');
    assert.equal(saved[0].fields.agnostic_live_only, true, 'the configuration after the apply');
    const rows = await presetRows(page);
    assert.deepEqual(rows[2], ['Live only', 'All sports · 85%–97% · cash out +4%', true, 'ACTIVE']);
    assert.deepEqual(await texts(page, '#view-controls .preset-heading'), ['My presets']);

    // Kept in the page's storage: a reload lists it, still active.
    await page.reload();
    await waitConnected(page);
    await page.click('#nav button[data-view="controls"]');
    await eventually(async () => (await presetRows(page)).length === 3, { what: 'the saved row after a reload' });
    assert.deepEqual((await presetRows(page))[2].slice(2), [true, 'ACTIVE']);

    await page.click('#view-controls .preset-delete');
    assert.equal(await textOf(page, 'modal-title'), 'Delete this preset?');
    assert.equal(await textOf(page, 'modal-body'), 'It only exists on this computer.');
    assert.equal(await textOf(page, 'modal-ok'), 'Delete');
    await page.click('#modal-cancel');
    assert.deepEqual(await draftOf(page), {}, 'the delete button is not a tap on the row');
    assert.equal((await presetRows(page)).length, 3);
    await page.click('#view-controls .preset-delete');
    await page.click('#modal-ok');
    await eventually(async () => (await presetRows(page)).length === 2, { what: 'the row to go' });
    assert.deepEqual(await withModule(page, 'js/store.js', ({ store }) => [store.savedPresets, store.lastAppliedPresetID]), [[], null]);
    await context.close();
  });
});

describe('a bot on another strategy, and outside text', () => {
  let bots;
  before(async () => {
    bots = await startBots();
    await patchEngine(bots.sim, { strategy: 'lognormal' });
  });

  it('on lognormal: the notices, the older sports chips and the strategy as the active name', async () => {
    const { context, page } = await openControls(bots);
    assert.equal(await page.textContent('#view-controls .active-name'), 'lognormal');
    assert.equal(await page.textContent('#view-controls .active-line'), 'Running lognormal — not one of the setups this app controls.');
    assert.deepEqual((await presetRows(page)).map((r) => r[2]), [false, false]);
    const titles = await texts(page, '#view-controls .card-title');
    assert.ok(titles.includes('Entry rules') && titles.includes('Sports'), titles.join(', '));
    assert.match(await page.textContent('#view-controls .ctl-note'),
      /^This bot is running lognormal, which isn't one of the setups this app controls\. Pick Sample preset or Custom above and hit Apply/);
    const chips = await page.$$eval('#view-controls .chip', (els) => els.map((c) => [c.textContent, c.classList.contains('on')]));
    assert.equal(chips.length, 21);
    assert.deepEqual(chips.filter(([, on]) => !on).map(([t]) => t), ['MLS', 'NBA']);
    await page.click('#view-controls .chip[data-chip-sport="epl"]');
    await eventually(async () => (await draftOf(page)).sports_disabled !== undefined);
    assert.deepEqual(await draftOf(page), { sports_disabled: ['mls', 'nba', 'epl'] });
    await context.close();
  });

  it('saved preset names, strategies, category labels and sport keys with markup stay text', async () => {
    const odd = { id: 'podd', name: MARKUP, fields: { strategy: `<b>${MARKUP}</b>`, tp_pct: 0.1 } };
    const { context, page } = await openControls(bots, { clock: true, stored: { 'mw.savedPresets': [odd] } });
    assert.equal(await page.textContent('#view-controls .preset[data-saved="0"] .preset-name'), MARKUP);
    await page.click('#view-controls .preset[data-saved="0"]');
    await page.clock.runFor(10);
    await eventually(async () => (await page.textContent('#view-controls .active-name')) === MARKUP);
    assert.equal(await page.textContent('#view-controls .ctl-note b'), `<b>${MARKUP}</b>`);
    assert.equal(await page.textContent('#view-controls .active-line b'), `<b>${MARKUP}</b>`);

    await page.click('#view-controls .draft-bar button[data-action="discard"]');
    await withModule(page, 'js/store.js', ({ store }, markup) => {
      store.config = {
        ...store.config,
        strategy: 'market_favorites',
        sport_categories: ['soccer', markup],
        sport_category_labels: { soccer: markup },
        progress_capable_categories: [markup],
        sports_available: [markup],
      };
      store.emit();
    }, MARKUP);
    await page.clock.runFor(10);
    await page.click('#view-controls .disclosure-head[data-section="hold"]');
    await page.clock.runFor(10);
    const chips = await texts(page, '#view-controls .chip');
    assert.deepEqual(chips, ['All sports', MARKUP, MARKUP]);
    assert.deepEqual(await texts(page, '#view-controls [data-section-id="hold"] .ctl-label'), [MARKUP, MARKUP]);
    await page.click(`#view-controls .chip[data-chip-cat="${MARKUP.replaceAll('"', '\\"')}"]`);
    await page.clock.runFor(10);
    assert.deepEqual(await draftOf(page), { agnostic_categories: [MARKUP] });
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.$('#view-controls img'), null);
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});
