// The markup every view draws, over a set of seeded states, compared with
// the markup recorded in view_markup.snapshot.json: the DOM of each view's
// container (elements, their attributes in order, text). Outside
// strings carry markup characters throughout, so an escape lost or doubled
// shows. Drawn in chromium from the page's own modules: the store's fields
// and the views' module state are set, then the view renders as the page
// would render it. The clock, time zone and locale are fixed.
//
// After a deliberate change of a view's markup, record the file again:
//   QUORVANE_RECORD_MARKUP=1 node --test tests/webui/view_markup.test.js

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { StandInBridge } from '../fakes/bridge/stand_in.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, withModule } from './support/page.js';
import { deadPort } from './support/ports.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const SNAPSHOT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'view_markup.snapshot.json');
const RECORD = process.env.QUORVANE_RECORD_MARKUP === '1';
const NOW = 1_773_500_000; // Unix seconds, the page's clock
const recorded = RECORD || !existsSync(SNAPSHOT) ? {} : JSON.parse(readFileSync(SNAPSHOT, 'utf8')).views;
const drawn = {};

// ---- seeded states ----

const STATUS = {
  balance: 51.698, bank: 0, account_value: 97.594, position_value: 45.896, position_cost: 44.2, open_positions: 2,
  max_positions: 8, uptime_seconds: 3725, trading_healthy: true, last_order_error: '', last_order_success_ts: NOW - 125,
  dry_run: false, paused: false, awaiting_strategy: false, win_rate: 0.625,
};
const DOWN = { ...STATUS, trading_healthy: false, last_order_error: 'Order <b>rejected</b> & "refused"', last_order_success_ts: NOW - 90061 };
const CONFIG = {
  strategy: 'market_favorites', harvest_enabled: true, harvest_threshold: 105.5, harvest_interval: 1, starting_balance: 100,
  agnostic_min_entry_price: 0.85, agnostic_max_entry_price: 0.93, agnostic_hold_minutes: 10, agnostic_live_only: true,
  agnostic_categories: ['tennis'], agnostic_min_event_progress: 0.25, agnostic_progress_overrides: { tennis: 0.5 },
  agnostic_min_entry_overrides: { soccer: 0.8 }, sl_pct: 0.35, sl_pct_overrides: {}, tp_pct: 0.25, position_pct_max: 0.25,
  simple_target_profit: 1, liquidity_gate_enabled: true, liquidity_min_depth_ratio: 1.5, max_positions: 8,
  sport_categories: ['tennis', 'soccer', 'x"<y>'], sport_category_labels: { tennis: 'Tennis', soccer: 'Soccer & <Football>' },
  progress_capable_categories: ['tennis', 'x"<y>'], sports_available: ['nba', 'n"<hl>'], sports_disabled: ['nba'],
};
const POSITIONS = [
  {
    market_id: 'KXNBAGAME-26MAR14LALBOS-LAL', question: 'Will Los Angeles win the Lakers vs Celtics: <NBA> Finals game?',
    side: 'YES', entry_price: 0.55, current_price: 0.61, shares: 10, cost: 5.5, market_value: 6.1, unrealized_pnl: 0.6,
    price_age_seconds: 30, age_seconds: 3725,
  },
  {
    market_id: 'KXATPMATCH-26MAR14DJOALC-ALC', question: 'Djokovic vs Alcaraz & "Co" <i>x</i> — ALC', side: 'no',
    entry_price: 0.9, current_price: null, shares: '3<', cost: 2.7, market_value: null, unrealized_pnl: -0.1234,
    price_age_seconds: 121, age_seconds: 59,
  },
];
const REASONS = ['TP', 'SL', 'SETTLE_WIN', 'MANUAL_API', '', 'SL', 'AGE', '<x>&"'];
const TRADES = Array.from({ length: 14 }, (_, i) => ({
  market_id: i % 3 === 0 ? 'KXNHLGAME-26MAR14BOSNYR-BOS' : i % 3 === 1 ? 'KXEPLGAME-26MAR14ARSCHE-ARS' : 'KX<ODD>&"-1',
  question: i % 2 ? 'Boston at New York Winner? — Boston' : 'Arsenal vs Chelsea <b>match</b>',
  side: i % 4 === 0 ? 'NO' : 'YES',
  entry_price: [0.78, 0.82, 0.85, 0.91, 0.96][i % 5],
  close_price: i % 5 === 4 ? null : 0.99,
  close_reason: REASONS[i % REASONS.length],
  pnl: i % 7 === 3 ? 0 : (i % 3 === 1 ? -1 : 1) * (0.5 + i * 0.37),
  closed_ts: i === 13 ? null : NOW - i * 40000,
}));
const SAVED = [
  { id: 'p1', name: 'Mine <b>&"', fields: { agnostic_min_entry_price: 0.85, agnostic_max_entry_price: 0.93, tp_pct: 0.25 } },
  { id: 'p2', name: "O'Other", fields: { agnostic_min_entry_price: 0.8, agnostic_max_entry_price: 0.9, agnostic_categories: ['tennis', 'soccer'] } },
];
const LOG_LINES = ['12:00:01 [INFO] start <up> & "go"', '12:00:02 [ERROR] failed BUY', '[signal] fire', 'SETTLE_WIN x', 'WARN y'];

// ---- the page ----

// The DOM under `selector`, as text: elements with their attributes in
// order and as they are, text escaped, comments left out.
function domText(selector) {
  const text = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const walk = (node) => {
    if (node.nodeType === 3) return text(node.data);
    if (node.nodeType !== 1) return '';
    const attrs = [...node.attributes].map((a) => ` ${a.name}="${text(a.value).replace(/"/g, '&quot;')}"`).join('');
    const tag = node.tagName.toLowerCase();
    return `<${tag}${attrs}>${[...node.childNodes].map(walk).join('')}</${tag}>`;
  };
  const el = document.querySelector(selector);
  return el ? [...el.childNodes].map(walk).join('') : null;
}

async function openPage(browser, site, { bridgeRules = null } = {}) {
  const context = await newContext(browser, { timezoneId: 'UTC', locale: 'en-US' });
  const bridge = bridgeRules ? await StandInBridge.attach(context, { rules: bridgeRules }) : null;
  const page = await context.newPage();
  await page.clock.install({ time: (NOW - 1) * 1000 });
  await page.clock.pauseAt(NOW * 1000);
  await page.goto(site.url);
  await page.waitForFunction(() => document.readyState === 'complete');
  return { context, bridge, page };
}

// Sets the store's fields (a JSON object) on the page; settings go through
// saveSettings, which points the store's client at them.
function setStore(page, fields) {
  return withModule(page, 'js/store.js', ({ store }, f) => {
    store.stop();
    const { settings, ...rest } = f;
    Object.assign(store, rest);
    store.saveSettings(settings ?? {});
  }, fields);
}

// Renders the view of `module` (its export `fn`) into its container.
function render(page, view, module, fn) {
  return page.evaluate(`(async () => {
    const m = await import(new URL(${JSON.stringify(module)}, document.baseURI).href);
    await m[${JSON.stringify(fn)}](document.getElementById(${JSON.stringify(`view-${view}`)}));
  })()`);
}

async function capture(page, name, selector) {
  const markup = await page.evaluate(domText, selector);
  assert.notEqual(markup, null, `${selector} for ${name}`);
  drawn[name] = markup;
  if (!RECORD) assert.equal(markup, recorded[name], name);
}

const click = (page, selector) => page.$eval(selector, (el) => el.click());

let browser;
let site;

before(async () => {
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (RECORD) {
    mkdirSync(path.dirname(SNAPSHOT), { recursive: true });
    const views = Object.fromEntries(Object.keys(drawn).sort().map((k) => [k, drawn[k]]));
    writeFileSync(SNAPSHOT, `${JSON.stringify({ about: 'Recorded by view_markup.test.js (QUORVANE_RECORD_MARKUP=1).', views }, null, 1)}\n`);
  }
});

describe('the views\' markup', { skip: !RECORD && !existsSync(SNAPSHOT) ? 'needs: view_markup.snapshot.json (record it)' : false }, () => {
  it('in a browser: the store\'s views, the picker, the log lines and the server screen', async () => {
    const { context, page } = await openPage(browser, site);
    const dead = await deadPort();
    const store = (fields) => setStore(page, fields);
    await store({ settings: { livePort: dead, simPort: dead } }); // nothing here is meant to be reached
    const dashboard = async (name, fields) => {
      await store(fields);
      await render(page, 'dashboard', 'js/views/dashboard.js', 'renderDashboard');
      await capture(page, `dashboard: ${name}`, '#view-dashboard');
    };
    await dashboard('waiting', { mode: 'paper', status: null });
    await dashboard('simulation', {
      mode: 'paper', status: { ...STATUS, bank: 3.3333 }, config: CONFIG, positions: POSITIONS, trades: TRADES,
      equityRange: 'all',
    });
    await dashboard('live, healthy, set-aside off', {
      mode: 'live', status: STATUS, config: { ...CONFIG, harvest_enabled: false }, positions: [], trades: TRADES.slice(0, 3),
      equityRange: '1w',
    });
    await dashboard('live, trading down', { mode: 'live', status: DOWN, config: CONFIG, positions: POSITIONS, trades: [] });
    await dashboard('live, down without detail', {
      mode: 'live', status: { ...DOWN, last_order_error: '', last_order_success_ts: null, account_value: undefined },
      config: null, positions: [], trades: [],
    });

    await store({ mode: 'live', status: STATUS, positions: [], trades: TRADES });
    await render(page, 'positions', 'js/views/positions.js', 'renderPositions');
    await capture(page, 'positions: none', '#view-positions');
    await store({ positions: POSITIONS });
    await render(page, 'positions', 'js/views/positions.js', 'renderPositions');
    await capture(page, 'positions: two', '#view-positions');

    await render(page, 'trades', 'js/views/trades.js', 'renderTrades');
    await capture(page, 'trades: all', '#view-trades');
    for (const filter of ['wins', 'losses', 'sl']) {
      await click(page, `#view-trades [data-trade-filter="${filter}"]`);
      await capture(page, `trades: ${filter}`, '#view-trades');
    }
    await store({ trades: [] });
    await render(page, 'trades', 'js/views/trades.js', 'renderTrades');
    await capture(page, 'trades: empty', '#view-trades');

    await render(page, 'diagnosis', 'js/views/diagnosis.js', 'renderDiagnosis');
    await capture(page, 'diagnosis: empty', '#view-diagnosis');
    await store({ trades: TRADES });
    await render(page, 'diagnosis', 'js/views/diagnosis.js', 'renderDiagnosis');
    await capture(page, 'diagnosis: all', '#view-diagnosis');
    await click(page, '#view-diagnosis [data-diag-range="1d"]');
    await capture(page, 'diagnosis: 1d', '#view-diagnosis');
    await store({ trades: TRADES.filter((t) => t.pnl >= 0) });
    await click(page, '#view-diagnosis [data-diag-range="all"]');
    await capture(page, 'diagnosis: every trade won', '#view-diagnosis');

    const controls = async (name) => {
      await render(page, 'controls', 'js/views/controls.js', 'renderControls');
      await capture(page, `controls: ${name}`, '#view-controls');
    };
    await store({ config: null });
    await controls('waiting');
    await store({ mode: 'live', status: STATUS, config: CONFIG, savedPresets: SAVED, lastAppliedPresetID: 'p1' });
    await controls('all sports');
    await click(page, '#view-controls [data-group="rare"]');
    for (const section of ['band', 'hold', 'progress', 'sl']) await click(page, `#view-controls [data-section="${section}"]`);
    await withModule(page, 'js/views/controls.js', ({ controlsDraft }, config) => {
      const draft = controlsDraft();
      draft.stage(config, 'tp_pct', 0.3);
      draft.stage(config, 'ov_hold_tennis', 12);
      draft.stage(config, 'max_positions', 5);
    }, CONFIG);
    await store({ status: { ...STATUS, awaiting_strategy: true } });
    await controls('every group and section open, a draft, awaiting a strategy');
    await withModule(page, 'js/views/controls.js', ({ resetControlsDraft }) => resetControlsDraft());
    await store({ mode: 'paper', config: { ...CONFIG, strategy: 'simple<x>', sl_pct: 0.99, liquidity_gate_enabled: false, harvest_enabled: false }, savedPresets: [] });
    await controls('another strategy, simulation');

    await store({ mode: 'paper', status: { ...STATUS, balance: 93.5 }, savedPresets: SAVED });
    await withModule(page, 'js/picker.js', ({ openPicker }) => openPicker());
    await capture(page, 'picker: simulation in a browser', '#picker');
    await store({ mode: 'live', savedPresets: [] });
    await withModule(page, 'js/picker.js', ({ openPicker }) => openPicker());
    await capture(page, 'picker: live', '#picker');

    await page.evaluate(async (lines) => {
      const { linesHtml } = await import(new URL('js/log_lines.js', document.baseURI).href);
      document.getElementById('view-logs').innerHTML = String(linesHtml(lines));
    }, LOG_LINES);
    await capture(page, 'log lines', '#view-logs');

    await store({ settings: { remote: null } });
    await render(page, 'server', 'js/views/server.js', 'renderServer');
    await capture(page, 'server: browser', '#view-server');
    await store({ settings: { remote: { url: 'https://bots.example:8443', token: 't' } } });
    await render(page, 'server', 'js/views/server.js', 'renderServer');
    await capture(page, 'server: browser at the server', '#view-server');
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('in the window: the simulation bankroll, the picker, the server screen and their questions', async () => {
    const { context, page } = await openPage(browser, site, {
      bridgeRules: {
        get_endpoints: { reply: null },
        server_info: { reply: null },
        server_key: { reply: 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIH3mQ2x0cGxhY2Vob2xkZXJrZXk marrowind<app>' },
      },
    });
    await setStore(page, { mode: 'paper', status: STATUS, config: CONFIG, positions: [], trades: TRADES, savedPresets: SAVED });
    await render(page, 'dashboard', 'js/views/dashboard.js', 'renderDashboard');
    await capture(page, 'window: dashboard, simulation', '#view-dashboard');
    await withModule(page, 'js/picker.js', ({ openPicker }) => openPicker());
    await capture(page, 'window: picker, simulation', '#picker');

    // The reset question of the picker's bankroll step (declined).
    const asked = page.evaluate(async () => {
      const { applyBalance } = await import(new URL('js/picker_bankroll.js', document.baseURI).href);
      const box = document.createElement('input');
      box.value = '250';
      return applyBalance(box, () => {});
    });
    await eventually(() => page.$eval('#modal', (el) => !el.classList.contains('hidden')), { what: 'the reset question' });
    await capture(page, 'window: question, bankroll reset', '#modal-body');
    await click(page, '#modal-cancel');
    await asked;

    const server = (fn, ...args) => withModule(page, 'js/views/server_state.js', fn, ...args);
    await render(page, 'server', 'js/views/server.js', 'renderServer');
    await eventually(() => server(({ state }) => state.publicKey !== null), { what: 'the key' });
    await capture(page, 'window: server, set-up', '#view-server');
    await server(({ state, failure, redraw }) => {
      Object.assign(state, { address: '1.2.3.4" <b>', bring: false, installLog: 'line <1>\nMARROWIND_TOKEN=x\n\n\n\nend &' });
      state.result = failure('It went <wrong> & "stopped"');
      redraw();
    });
    await capture(page, 'window: server, set-up after a failed install', '#view-server');
    await server(({ state, redraw }) => {
      Object.assign(state, { installing: true, result: null });
      redraw();
    });
    await capture(page, 'window: server, installing', '#view-server');
    await server(({ state, redraw }) => {
      Object.assign(state, { installing: false, installLog: '', publicKey: null, keyError: 'No <key> & "none"' });
      redraw();
    });
    await capture(page, 'window: server, key error', '#view-server');

    // The install question, declined.
    const installing = withModule(page, 'js/views/server_install.js', ({ install }) => install('root@<b>host</b>&co', true));
    await eventually(() => page.$eval('#modal', (el) => !el.classList.contains('hidden')), { what: 'the install question' });
    await capture(page, 'window: question, install', '#modal-body');
    await click(page, '#modal-cancel');
    await installing;

    // No health check runs here (the view is only redrawn), so the address is never asked.
    const record = { host: 'root@203.0.113.7 <x>', url: 'https://bots.example/', token: 'a+b/c', version: '0.1.11<', https_ok: false };
    await server(({ state, emptyHealth, redraw }, r) => {
      Object.assign(state, { record: r, health: emptyHealth(), keyError: null });
      redraw();
    }, record);
    await capture(page, 'window: server, connected, health unread', '#view-server');
    const healthOf = (live, paper) => server(({ state, success, redraw }, l, p) => {
      state.health = { live: l, paper: p, error: l.error && p.error ? 'Neither <bot> answering' : null };
      state.result = success('Restarted <ok> & "fine"');
      state.botLog = { bot: 'live', text: 'log <line> &' };
      state.qrOpen = false;
      redraw();
    }, live, paper);
    await healthOf({ error: 'Cannot reach bot' }, { error: 'Cannot reach bot' });
    await capture(page, 'window: server, connected, neither answering', '#view-server');
    await healthOf({ reply: { dry_run: true } }, { reply: { account_value: 12.345 } });
    await capture(page, 'window: server, connected, no key and running', '#view-server');
    await healthOf({ reply: { awaiting_strategy: true } }, { reply: { paused: true } });
    await capture(page, 'window: server, connected, waiting and paused', '#view-server');
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});

describe('the Connection view\'s markup', { skip: !RECORD && !existsSync(SNAPSHOT) ? 'needs: view_markup.snapshot.json (record it)' : false }, () => {
  let exchange;
  let bots;
  before(async () => {
    exchange = await startFakeExchange();
    const { home, dataDir } = engineFolders();
    const env = { QUORVANE_CREDENTIAL_BACKEND: 'file' };
    const sim = await startEngine({ mode: 'sim', home, dataDir, exchange, env });
    const live = await startEngine({ mode: 'live', home, dataDir, exchange, env });
    const options = { kalshiHost: exchange.baseUrl };
    bots = { home, sim, live, simFront: await startStandInFront(sim, options), liveFront: await startStandInFront(live, options) };
  });
  after(async () => {
    await Promise.all([bots?.simFront.stop(), bots?.liveFront.stop()]);
    await Promise.all([bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
  });

  it('shows each of its cases and the credentials sheet', async () => {
    const { context, page } = await openPage(browser, site);
    const dead = await deadPort();
    const settings = (sim, live) => ({ host: '127.0.0.1', simPort: sim, livePort: live, token: bots.sim.token, refreshSeconds: 5, remote: null });
    const setup = async (name, fields) => {
      await setStore(page, fields);
      await render(page, 'setup', 'js/views/setup.js', 'renderSetup');
      await capture(page, `setup: ${name}`, '#view-setup');
    };
    await setup('neither bot answers', { mode: 'live', settings: settings(dead, dead) });
    await setup('the simulation bot', { mode: 'paper', settings: settings(bots.simFront.port, bots.liveFront.port) });
    await setup('no key yet', { mode: 'live' });
    mkdirSync(path.join(bots.home, '.quorvane'), { recursive: true });
    writeFileSync(path.join(bots.home, '.quorvane', 'credentials.json'), JSON.stringify({ api_key_id: 'test-key-id', private_key_pem: 'x' }));
    writeFileSync(path.join(bots.home, '.quorvane', 'configured'), 'file');
    await withModule(page, 'js/views/setup.js', ({ refreshStatus }) => refreshStatus());
    await setup('a key stored', { mode: 'live' });
    await click(page, '#setup-replace');
    await capture(page, 'setup: replacing the key', '#view-setup');
    await withModule(page, 'js/views/setup.js', ({ openCredentialsModal }) => openCredentialsModal());
    await capture(page, 'credentials sheet', '#picker');
    await context.close();
  });
});
