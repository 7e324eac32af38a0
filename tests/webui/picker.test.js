// The strategy picker in chromium against real engines that wait for a
// strategy: when it opens by itself and when not, its rows and texts, a
// pick (the settings before the resume), a refused pick, start-and-save,
// saved presets, and the simulation bankroll in a browser and in the window
// (the reset through the stand-in bridge, then the pick on the new engine).

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { PICKER_PRESETS } from '../../webui/js/builtin_presets.js';
import { capturePresetFields } from '../../webui/js/presets.js';
import { browserPage, endpointsReply, texts, waitConnected, windowPage } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { engineFolders, seedState, seedTrades, startEngine } from './support/engines.js';
import { startFakeEspn, startFakeExchange } from './support/fakes.js';
import { eventually, isShown, storeState, textOf, withModule } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const MARKUP = '<img src=x onerror="window.__ran=1">';
const SHEET_TEXT =
  'The bot is holding and will not open any trades until you choose. Your pick is applied first, then trading ' +
  'resumes — so the first trade is always on the strategy you picked.';

let browser;
let exchange;
let site;
const running = [];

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

// One engine waiting for its strategy, behind a stand-in front. `seed(dataDir)` first.
async function waitingEngine(mode, { home, dataDir } = engineFolders(), seed) {
  if (seed) seed(dataDir);
  const engine = await startEngine({ mode, home, dataDir, exchange });
  const front = await startStandInFront(engine);
  running.push(front, engine);
  return { engine, front, home, dataDir };
}

async function waitingPair(seed) {
  const folders = engineFolders();
  const sim = await waitingEngine('sim', folders, seed);
  const live = await waitingEngine('live', folders);
  return { sim, live, token: sim.engine.token };
}

async function engineJson(engine, route, init) {
  const reply = await engine.request(route, init);
  assert.equal(reply.status, 200, route);
  return reply.json();
}

const sent = (front) => front.requests().filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`);
const flags = (page) => withModule(page, 'js/picker.js', (m) => m.pickerFlags());

function rows(page) {
  return page.$$eval('#picker .picker-row', (els) =>
    els.map((r) => [
      r.querySelector('.preset-name').textContent,
      r.querySelector('.preset-sub').textContent,
      r.querySelector('.picker-save')?.title ?? null,
      r.querySelector('.preset-badge').textContent,
    ]),
  );
}

function sheetLook(page) {
  return page.evaluate(() => {
    const sheet = document.querySelector('#picker .picker-sheet');
    const box = document.getElementById('picker-amount');
    const msg = document.getElementById('picker-msg');
    return {
      locked: sheet.classList.contains('locked'),
      active: [...sheet.querySelectorAll('.picker-row.active')].length,
      box: box ? { value: box.value, disabled: box.disabled, title: box.title } : null,
      msg: [msg.textContent, msg.classList.contains('error')],
    };
  });
}

const openBrowser = (bots, options = {}) =>
  browserPage(browser, site, { sim: bots.sim.front, live: bots.live.front, token: bots.token, ...options });

describe('in a browser', () => {
  it('opens once per waiting episode, stays shut when dismissed, reopens from "Choose Strategy", and picks settings before the resume', async () => {
    const bots = await waitingPair();
    const { context, page } = await openBrowser(bots);
    await eventually(() => isShown(page, 'picker'), { what: 'the sheet' });
    assert.equal(await page.textContent('#picker .sheet-title'), 'Pick a strategy to start');
    assert.equal(await page.textContent('#picker p.sheet-text'), SHEET_TEXT);
    assert.deepEqual(await texts(page, '#picker .picker-heading'), ['Money to trade with']);
    assert.equal(await page.textContent('#picker .picker-bankroll .sheet-text'),
      'Test money — nothing real is at risk. Set at $100.00 by the bot you connected to — changing it needs the desktop app.');
    const look = await sheetLook(page);
    assert.deepEqual(look.box, { value: '100', disabled: true, title: 'Only available in the desktop app' });
    assert.deepEqual(look.msg, ['', false]);
    const bookmark = 'Start on this setup and save it under your own name';
    assert.deepEqual(await rows(page), PICKER_PRESETS.map((p) => [p.name, p.line, bookmark, 'START →']));
    assert.equal(await textOf(page, 'picker-dismiss'), 'Keep paused for now');
    assert.equal(await page.$eval('#picker .picker-sheet', (el) => el.getBoundingClientRect().width), 460);

    await page.click('#picker-dismiss');
    assert.equal(await isShown(page, 'picker'), false);
    for (let i = 0; i < 2; i += 1) await withModule(page, 'js/store.js', ({ store }) => store.refresh());
    assert.equal(await isShown(page, 'picker'), false, 'dismissed, it stays shut while the bot waits');
    assert.deepEqual(await flags(page), { shown: true, armed: false, working: false });

    assert.equal(await isShown(page, 'btn-choose'), true);
    await page.click('#btn-choose');
    assert.equal(await isShown(page, 'picker'), true);
    bots.sim.front.clearRequests();
    await page.click('#picker .picker-row[data-builtin="sample"] .preset-name');
    await eventually(async () => !(await isShown(page, 'picker')), { what: 'the sheet to close' });
    assert.deepEqual(sent(bots.sim.front), ['PATCH /config', 'POST /resume']);
    assert.deepEqual(bots.sim.front.requests().find((r) => r.method === 'PATCH').body, PICKER_PRESETS[0].fields);
    const resumedLine = '[API] Bot RESUMED — new entries allowed';
    await eventually(() => bots.sim.engine.log().includes(resumedLine), { what: 'the resume in the log' });
    const log = bots.sim.engine.log();
    assert.ok(log.indexOf('[API] Config patched: ') < log.indexOf(resumedLine));
    assert.equal((await engineJson(bots.sim.engine, '/status')).awaiting_strategy, false);
    assert.deepEqual(sent(bots.live.front), [], 'the live bot is left alone');

    // Running again: the next repaint re-arms; a new waiting episode opens it once more.
    await withModule(page, 'js/store.js', ({ store }) => store.refresh());
    assert.deepEqual(await flags(page), { shown: false, armed: true, working: false });
    const again = await waitingEngine('sim', { home: bots.sim.home, dataDir: engineFolders().dataDir });
    await withModule(page, 'js/store.js', ({ store }, port) => {
      store.saveSettings({ simPort: port });
      return store.refresh();
    }, again.front.port);
    await eventually(() => isShown(page, 'picker'), { what: 'the sheet for the next episode' });
    await page.click('#picker-dismiss');
    await context.close();
  });

  it('a refused pick shows the engine\'s message, stays open and unlocks; nothing is resumed', async () => {
    const bots = await waitingPair();
    const greedy = { id: 'pgreedy', name: 'Too greedy', fields: { strategy: 'market_favorites', tp_pct: 0.9, agnostic_side: 'favorite' } };
    const { context, page } = await openBrowser(bots, { stored: { 'mw.savedPresets': [greedy] } });
    await eventually(() => isShown(page, 'picker'), { what: 'the sheet' });
    assert.deepEqual(await texts(page, '#picker .picker-heading'), ['Money to trade with', 'My presets']);
    assert.deepEqual((await rows(page))[2], ['Too greedy', 'cash out +90%', null, 'START →']);
    await page.click('#picker .picker-row[data-saved="0"]');
    await eventually(async () => (await sheetLook(page)).msg[0] !== '', { what: 'the message line' });
    assert.deepEqual(await sheetLook(page), {
      locked: false, active: 0, box: { value: '100', disabled: true, title: 'Only available in the desktop app' },
      msg: ['tp_pct=0.9 out of range [0.005, 0.5]', true],
    });
    assert.equal(await isShown(page, 'picker'), true);
    assert.equal(await textOf(page, 'err-text'), 'HTTP 400 — tp_pct=0.9 out of range [0.005, 0.5]');
    assert.deepEqual(sent(bots.sim.front), ['PATCH /config']);
    assert.equal((await engineJson(bots.sim.engine, '/status')).awaiting_strategy, true);
    assert.equal((await flags(page)).working, false);
    await context.close();
  });

  it('a saved preset re-applies in one tap and is recorded as the last applied one', async () => {
    const bots = await waitingPair();
    const config = await engineJson(bots.sim.engine, '/config');
    const fields = { ...capturePresetFields(config), tp_pct: 0.2, agnostic_categories: ['soccer', 'tennis'] };
    const mine = { id: 'pmine', name: `Mine ${MARKUP}`, fields };
    const { context, page } = await openBrowser(bots, { stored: { 'mw.savedPresets': [mine] } });
    await eventually(() => isShown(page, 'picker'), { what: 'the sheet' });
    assert.deepEqual((await rows(page))[2], [`Mine ${MARKUP}`, '85%–97% · cash out +20% · 2 sports', null, 'START →']);
    await page.click('#picker .picker-row[data-saved="0"]');
    await eventually(async () => !(await isShown(page, 'picker')), { what: 'the sheet to close' });
    assert.deepEqual(sent(bots.sim.front), ['PATCH /config', 'POST /resume']);
    assert.deepEqual(bots.sim.front.requests().find((r) => r.method === 'PATCH').body, fields);
    const after = await engineJson(bots.sim.engine, '/config');
    assert.equal(after.tp_pct, 0.2);
    assert.deepEqual(after.agnostic_categories, ['soccer', 'tennis']);
    assert.equal(await withModule(page, 'js/store.js', ({ store }) => store.lastAppliedPresetID), 'pmine');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.$('#picker img'), null);

    // The Controls view shows it as the active preset.
    await page.click('#nav button[data-view="controls"]');
    await eventually(async () => (await page.$('#view-controls .preset.active .preset-name')) !== null);
    assert.equal(await page.textContent('#view-controls .preset.active .preset-name'), `Mine ${MARKUP}`);
    await context.close();
  });

  it('start and save: the prompt, then the settings, the resume and a saved preset of the configuration', async () => {
    const bots = await waitingPair();
    const { context, page } = await openBrowser(bots, { mode: 'live' });
    await eventually(() => isShown(page, 'picker'), { what: 'the sheet' });
    assert.equal(await page.$('#picker .picker-bankroll'), null, 'the live bot has no bankroll block');
    await page.click('#picker .picker-row[data-builtin="custom"] .picker-save');
    assert.equal(await textOf(page, 'modal-title'), 'Start and save as a preset');
    assert.equal(await textOf(page, 'modal-body'),
      'Applies this setup, starts trading, and saves it under a name you can re-apply in one tap.');
    assert.equal(await textOf(page, 'modal-ok'), 'Apply, Save & Start');
    assert.equal(await page.$eval('#modal .modal-input', (el) => el.placeholder), 'My strategy');
    await page.click('#modal-cancel');
    assert.deepEqual(sent(bots.live.front), [], 'Cancel sends nothing');
    assert.equal(await isShown(page, 'picker'), true);

    await page.click('#picker .picker-row[data-builtin="custom"] .picker-save');
    await page.fill('#modal .modal-input', 'Plain');
    await page.click('#modal-ok');
    await eventually(async () => !(await isShown(page, 'picker')), { what: 'the sheet to close' });
    assert.deepEqual(sent(bots.live.front), ['PATCH /config', 'POST /resume']);
    const saved = await withModule(page, 'js/store.js', ({ store }) => [store.savedPresets, store.lastAppliedPresetID]);
    assert.equal(saved[0].length, 1);
    assert.equal(saved[0][0].name, 'Plain');
    assert.equal(saved[1], saved[0][0].id);
    assert.equal(saved[0][0].fields.strategy, 'market_favorites', 'captured after the PATCH');
    assert.equal(Object.keys(saved[0][0].fields).length, 25);
    await context.close();
  });
});

describe('the bankroll in the window', () => {
  // The window on a waiting simulation engine; reset_simulation answered by
  // `onReset(args)` (the bridge then reports the new engine).
  async function openWindow(bots, onReset) {
    const reply = endpointsReply({ token: bots.token, sim: bots.sim.front.port, live: bots.live.front.port });
    const { context, bridge, page } = await windowPage(browser, site, { rules: { get_endpoints: { reply } } });
    if (onReset) bridge.handle('reset_simulation', (args) => onReset(args, bridge));
    await waitConnected(page);
    await eventually(async () => (await isShown(page, 'picker')) && !(await isShown(page, 'splash')), { what: 'the sheet' });
    return { context, bridge, page };
  }

  const resets = async (bridge, page) => (await bridge.calls(page)).filter((c) => c.cmd === 'reset_simulation');

  it('100 on a balance of 100: no reset, no question; the pick goes out', async () => {
    const bots = await waitingPair();
    const { context, bridge, page } = await openWindow(bots);
    assert.equal(await page.textContent('#picker .picker-bankroll .sheet-text'),
      'Test money — nothing real is at risk. Leave it at $100.00 to carry on with the account you have; change it and ' +
      'the simulation starts clean at the new amount (old data archived, not deleted).');
    assert.deepEqual((await sheetLook(page)).box, { value: '100', disabled: false, title: '' });
    assert.deepEqual(await page.$eval('#picker-amount', (el) => [el.step, el.min]), ['10', '1']);
    await page.click('#picker .picker-row[data-builtin="custom"]');
    await eventually(async () => !(await isShown(page, 'picker')), { what: 'the sheet to close' });
    assert.deepEqual(await resets(bridge, page), []);
    assert.equal(await isShown(page, 'modal'), false);
    assert.deepEqual(sent(bots.sim.front), ['PATCH /config', 'POST /resume']);
    await context.close();
  });

  it('250 without history: the reset, then the settings and the resume on the new engine', async () => {
    const bots = await waitingPair();
    let renewed = null;
    let letGo;
    const held = new Promise((resolve) => { letGo = resolve; });
    const { context, bridge, page } = await openWindow(bots, async (args, b) => {
      const folders = engineFolders();
      renewed = await waitingEngine('sim', { home: bots.sim.home, dataDir: folders.dataDir }, (dir) => seedState(dir, 'sim', { balance: args.balance }));
      await b.reply('get_endpoints', endpointsReply({ token: bots.token, sim: renewed.front.port, live: bots.live.front.port }));
      await held;
      return renewed.front.port;
    });
    await page.fill('#picker-amount', '250');
    await page.click('#picker .picker-row[data-builtin="sample"]');
    await eventually(async () => (await sheetLook(page)).msg[0] === 'Setting the simulation account to $250.00…', { what: 'the reset message' });
    const during = await sheetLook(page);
    assert.equal(during.locked, true);
    assert.equal(during.active, 1);
    assert.equal(during.box.disabled, true, 'the box is locked too');
    assert.equal(await page.$eval('#picker .picker-row', (el) => getComputedStyle(el).pointerEvents), 'none');
    letGo();
    await eventually(async () => !(await isShown(page, 'picker')), { what: 'the sheet to close' });
    assert.deepEqual((await resets(bridge, page)).map((c) => c.args), [{ balance: 250 }]);
    assert.equal(await isShown(page, 'modal'), false, 'no question without history');
    assert.deepEqual(sent(bots.sim.front), [], 'nothing went to the old engine');
    assert.deepEqual(sent(renewed.front), ['PATCH /config', 'POST /resume']);
    const s = await storeState(page);
    assert.equal(s.settings.simPort, renewed.front.port);
    assert.equal(s.status.balance, 250);
    assert.equal(s.status.awaiting_strategy, false);
    await context.close();
  });

  it('250 with history asks first; Cancel leaves the sheet open and unlocked', async () => {
    const bots = await waitingPair((dir) => seedTrades(dir, 'sim', [{ marketId: 'KXNHLGAME-26MAR14BOSNYR-BOS', pnl: 1.2 }]));
    const { context, bridge, page } = await openWindow(bots, () => 0);
    await eventually(async () => (await withModule(page, 'js/store.js', ({ store }) => store.trades.length)) === 1);
    await page.fill('#picker-amount', '250');
    await page.click('#picker .picker-row[data-builtin="sample"]');
    await eventually(() => isShown(page, 'modal'), { what: 'the question' });
    assert.equal(await textOf(page, 'modal-title'), 'Start a clean simulation account at $250.00?');
    assert.equal(await textOf(page, 'modal-body'),
      'This simulation account has trades on it. Its balance, positions and trade history are archived (renamed, not ' +
      'deleted) and the simulation bot restarts with a fresh $250.00 account, then starts on the strategy you picked. ' +
      'Your live account is not touched.');
    assert.deepEqual(await page.$eval('#modal-ok', (b) => [b.textContent, b.classList.contains('red')]), ['Reset and start', true]);
    assert.equal((await sheetLook(page)).locked, true);
    await page.click('#modal-cancel');
    await eventually(async () => !(await sheetLook(page)).locked, { what: 'the sheet to unlock' });
    assert.deepEqual(await sheetLook(page), {
      locked: false, active: 0, box: { value: '250', disabled: false, title: '' }, msg: ['', false],
    });
    assert.equal(await isShown(page, 'picker'), true);
    assert.deepEqual(await resets(bridge, page), []);
    assert.deepEqual(sent(bots.sim.front), []);
    await context.close();
  });

  it('0 or an empty box: "Enter a starting amount above zero first." and nothing is sent', async () => {
    const bots = await waitingPair();
    const { context, bridge, page } = await openWindow(bots, () => 0);
    for (const typed of ['0', '']) {
      await page.fill('#picker-amount', typed);
      await page.click('#picker .picker-row[data-builtin="custom"]');
      await eventually(async () => (await sheetLook(page)).msg[0] !== '', { what: 'the message' });
      const look = await sheetLook(page);
      assert.deepEqual([look.msg, look.locked, look.active], [['Enter a starting amount above zero first.', true], false, 0]);
      await page.evaluate(() => { document.getElementById('picker-msg').textContent = ''; });
    }
    assert.deepEqual(await resets(bridge, page), []);
    assert.deepEqual(sent(bots.sim.front), []);
    await context.close();
  });

  it('a refused reset shows the desktop\'s sentence and sends no settings', async () => {
    const bots = await waitingPair();
    const { context, page } = await openWindow(bots, () => {
      throw 'a simulation engine is still running and would overwrite the new account — quit and reopen the app, then try again';
    });
    await page.fill('#picker-amount', '300');
    await page.click('#picker .picker-row[data-builtin="custom"]');
    await eventually(async () => (await sheetLook(page)).msg[1], { what: 'the refusal' });
    const look = await sheetLook(page);
    assert.deepEqual(look.msg, [
      'a simulation engine is still running and would overwrite the new account — quit and reopen the app, then try again', true,
    ]);
    assert.deepEqual([look.locked, look.active, look.box.disabled], [false, 0, false]);
    assert.deepEqual(sent(bots.sim.front), []);
    await context.close();
  });

  it('a balance of 93.5 shows 93.50 in the box', async () => {
    const bots = await waitingPair((dir) => seedState(dir, 'sim', { balance: 93.5 }));
    const { context, page } = await openWindow(bots);
    assert.equal((await sheetLook(page)).box.value, '93.50');
    assert.match(await page.textContent('#picker .picker-bankroll .sheet-text'), /Leave it at \$93\.50 to carry on/);
    await context.close();
  });
});

// A tennis match on the exchange today, its favourite at 0.90, with the
// exchange's live score past half (8 of 22 expected games in a best of three
// would be too early; 12 is past half).
function liveTennis() {
  const now = new Date();
  const month = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'][now.getMonth()];
  const event = `KXATPMATCH-${String(now.getFullYear()).slice(2)}${month}${String(now.getDate()).padStart(2, '0')}SINALC`;
  const ticker = `${event}-SIN`;
  return {
    ticker,
    scenario: {
      series: [{ ticker: 'KXATPMATCH', title: 'ATP Tennis Match', category: 'Sports' }],
      markets: {
        KXATPMATCH: [{
          ticker, event_ticker: event, status: 'active', market_type: 'binary',
          title: 'Will Jannik Sinner win the Sinner vs Alcaraz match?',
          yes_sub_title: 'Jannik Sinner', no_sub_title: 'Jannik Sinner',
          close_time: new Date(Date.now() + 3 * 3600e3).toISOString(),
          yes_ask_dollars: '0.9000', yes_bid_dollars: '0.8900', no_ask_dollars: '0.1100', no_bid_dollars: '0.1000',
          last_price_dollars: '0.8900', volume_24h_fp: '5000.00', open_interest_fp: '900.00',
        }],
      },
      orderbooks: { [ticker]: { orderbook_fp: { yes_dollars: [['0.8900', '1000.00']], no_dollars: [['0.1000', '1000.00']] } } },
      milestones: [{ id: 'm1', type: 'tennis_tournament_singles', details: { main_game_event_ticker: event } }],
      live_data: {
        m1: {
          live_data: {
            details: {
              status: 'live',
              competitor1_round_scores: [{ score: 6 }, { score: 2 }],
              competitor2_round_scores: [{ score: 3 }, { score: 1 }],
            },
          },
        },
      },
    },
  };
}

describe('a live tennis match past half', () => {
  // The buy itself comes only after the preset's 10-minute hold on the
  // engine's own clock; this test stops at the hold, which every other rule
  // of the preset has let through by then.
  it('"Sample preset" from the picker of a first connect: its settings in force at once, the bot waiting out its hold', async () => {
    const { scenario } = liveTennis();
    const venue = await startFakeExchange(scenario);
    const espn = await startFakeEspn({});
    running.push(venue, espn);
    const { home, dataDir } = engineFolders();
    const engine = await startEngine({ mode: 'sim', home, dataDir, exchange: venue, espn });
    const front = await startStandInFront(engine);
    running.push(front, engine);
    const lines = () => readFileSync(engine.logPath, 'utf8').split('\n');
    await eventually(() => lines().some((l) => l.includes('paused: skipping entries')), { what: 'a paused tick' });

    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token });
    await eventually(() => isShown(page, 'picker'), { what: 'the sheet on the first connect' });
    await page.click('#picker .picker-row[data-builtin="sample"]');
    await eventually(async () => !(await isShown(page, 'picker')), { what: 'the sheet to close' });
    const config = await engineJson(engine, '/config');
    assert.deepEqual(
      [config.strategy, config.agnostic_min_entry_price, config.agnostic_max_entry_price, config.agnostic_hold_minutes,
        config.agnostic_categories, config.agnostic_progress_overrides.tennis, config.agnostic_live_only, config.tp_pct, config.sl_pct],
      ['market_favorites', 0.85, 0.93, 10, ['tennis'], 0.5, true, 0.25, 0.99],
    );
    const resumedAt = lines().findIndex((l) => l.includes('[API] Bot RESUMED — new entries allowed'));
    assert.ok(resumedAt > lines().findIndex((l) => l.includes('[API] Config patched: ')));

    // The next ticks refuse the buy only for the hold: band, live-only and progress passed.
    await eventually(() => lines().slice(resumedAt).some((l) => l.includes('sports reject: lead_not_held(0m<10m)=1')), {
      timeout: 30000, what: 'a tick holding for the lead',
    });
    const after = lines().slice(resumedAt).join('\n');
    assert.doesNotMatch(after, /match_too_early|not_live|price_outside_band|cat_disabled|no_progress_feed/);
    const status = await engineJson(engine, '/status');
    assert.deepEqual([status.awaiting_strategy, status.paused, status.open_positions], [false, false, 0]);
    const read = (await venue.requests()).map((r) => r.api_path);
    assert.ok(read.includes('/live_data/milestone/m1'), 'the progress came from the exchange\'s live score');
    await context.close();
  });
});
