// The chrome in chromium against real engines: the connection badge through
// its states (a live engine with a test key whose orders the fake exchange
// refuses reads "Trading down"), quick stats and buttons, Pause/Resume,
// Harvest, the Settings button, the server's Start/Stop, and the window's
// Start/Stop and live switch through the stand-in bridge forwarding to the
// desktop's driver.

import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { money, signedMoney } from '../../webui/js/format.js';
import { browserPage, dismissPicker, endpointsReply, waitConnected, windowPage } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineEnv, engineFolders, seedState, seedTrades, startEngine } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { eventually, isShown, runClockUntil, storeState, textOf, withModule } from './support/page.js';
import { driverProgram } from './support/paths.js';
import { StandInPorts, readRouteStandIns, startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const NHL = 'KXNHLGAME';

// Three favourites a live engine on market_favorites buys at once.
function nhlMarkets() {
  return ['BOS', 'TOR', 'CHI'].map((team) => ({
    ticker: `${NHL}-26MAR01${team}XYZ-${team}`,
    event_ticker: `${NHL}-26MAR01${team}XYZ`,
    status: 'active',
    title: `${team} at XYZ Winner?`,
    yes_ask_dollars: '0.9000',
    yes_bid_dollars: '0.8900',
    no_ask_dollars: '0.1100',
    no_bid_dollars: '0.1000',
    volume_24h_fp: '9000.00',
    open_interest_fp: '500.00',
  }));
}

const REFUSAL = { error: { code: 'forbidden', message: 'trading is disabled for this key' } };

let browser;
let site;
let exchange;

before(async () => {
  exchange = await startFakeExchange();
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), exchange?.stop()]);
});

// One engine with a front before it; stopped with the test file.
const started = [];
after(() => Promise.all(started.map(async ({ engine, front }) => {
  await front.stop();
  await engine.stop();
})));

async function engineWithFront(mode, { seed, env, exchange: venue = exchange } = {}) {
  const { home, dataDir } = engineFolders();
  if (seed) seed(dataDir);
  const engine = await startEngine({ mode, home, dataDir, exchange: venue, pickStrategy: false, env });
  const front = await startStandInFront(engine);
  started.push({ engine, front });
  return { engine, front, home, dataDir };
}

const badge = (page) => page.evaluate(() => [document.getElementById('conn-badge').className, document.getElementById('conn-text').textContent]);
const api = (engine, route, method = 'GET', body) => engine.request(route, { method, body }).then((r) => r.json());
const store = (page, fn, ...args) => withModule(page, 'js/store.js', fn, ...args);

async function badgeReads(page, text) {
  await store(page, ({ store: s }) => s.refresh());
  await eventually(async () => (await badge(page))[1] === text, { what: `the badge "${text}"` });
  return badge(page);
}

describe('connection badge', () => {
  it('reads offline for each bot while nothing answers', async () => {
    const { context, page } = await browserPage(browser, site, { sim: { port: 9 }, live: { port: 9 }, token: 't', connected: false });
    await eventually(async () => (await badge(page))[1] === 'Simulation bot offline', { what: 'the offline badge' });
    assert.deepEqual(await badge(page), ['badge bad', 'Simulation bot offline']);
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await badge(page))[1] === 'Live bot offline', { what: 'the live offline badge' });
    assert.equal(await textOf(page, 'qs-balance'), '—');
    assert.equal(await isShown(page, 'err-banner'), false, 'poll failures stay out of the banner while offline');
    assert.equal(await page.$eval('#btn-pause', (b) => b.disabled), true);
    await context.close();
  });

  it('walks "Choose a strategy", "Live bot — no API key", "Paused" on a live bot without a key', async () => {
    const { engine, front } = await engineWithFront('live', { seed: (d) => seedState(d, 'live', { balance: 80 }) });
    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token, mode: 'live' });
    assert.deepEqual(await badgeReads(page, 'Choose a strategy'), ['badge warn', 'Choose a strategy']);
    await dismissPicker(page);
    assert.deepEqual([await isShown(page, 'btn-choose'), await isShown(page, 'btn-pause')], [true, false]);
    assert.deepEqual([await textOf(page, 'mode-pill'), await textOf(page, 'qs-balance')], ['LIVE', '$80.00']);

    await api(engine, '/resume', 'POST');
    assert.deepEqual(await badgeReads(page, 'Live bot — no API key'), ['badge warn', 'Live bot — no API key']);
    assert.deepEqual([await isShown(page, 'btn-choose'), await isShown(page, 'btn-pause')], [false, true]);
    assert.deepEqual(await page.$eval('#btn-pause', (b) => [b.textContent, b.className]), ['Pause Trading', 'btn wide amber']);

    await page.click('#btn-pause');
    assert.deepEqual(await badgeReads(page, 'Paused'), ['badge warn', 'Paused']);
    assert.equal((await api(engine, '/status')).paused, true);
    assert.deepEqual(await page.$eval('#btn-pause', (b) => [b.textContent, b.className]), ['Resume Trading', 'btn wide green']);
    await page.click('#btn-pause');
    await badgeReads(page, 'Live bot — no API key');
    assert.equal((await api(engine, '/status')).paused, false);
    await context.close();
  });

  it('reads "Simulation bot live", with the quick stats of the simulation bot', async () => {
    const now = Date.now() / 1000;
    const { engine, front } = await engineWithFront('sim', {
      seed: (d) => {
        seedState(d, 'sim', { balance: 321.5 });
        seedTrades(d, 'sim', [
          { marketId: 'KXNBAGAME-26MAR14LALBOS-LAL', pnl: 2.5, closedTs: now - 600 },
          { marketId: 'KXNBAGAME-26MAR15LALBOS-LAL', pnl: -4, closedTs: now - 300 },
        ]);
      },
    });
    await api(engine, '/resume', 'POST');
    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token });
    assert.deepEqual(await badgeReads(page, 'Simulation bot live'), ['badge ok', 'Simulation bot live']);
    assert.equal(await textOf(page, 'qs-balance'), money(321.5));
    await eventually(async () => (await textOf(page, 'qs-pnl')) === signedMoney(-1.5), { what: 'the P&L' });
    assert.equal(await page.$eval('#qs-pnl', (el) => el.className), 'qs-value neg');
    assert.deepEqual([await textOf(page, 'mode-pill'), await page.$eval('#mode-pill', (el) => el.className)], ['SIMULATION', 'mode-pill sim']);
    assert.deepEqual(await page.$eval('#btn-settings', (b) => [b.textContent, b.className]), ['Settings', 'btn wide ghost']);
    assert.equal(await isShown(page, 'btn-harvest'), false);
    await context.close();
  });

  it('reads "Trading down" when the exchange refuses a live bot\'s orders, with the red health block', async () => {
    const venue = await startFakeExchange();
    try {
      const { publicKey, privateKey } = generateKeyPairSync('rsa', {
        modulusLength: 2048,
        publicKeyEncoding: { type: 'spki', format: 'pem' },
        privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
      });
      await venue.scenario({
        series: [{ ticker: NHL, title: 'NHL Game', category: 'Sports' }],
        markets: { [NHL]: nhlMarkets() },
        balance_cents: 10000,
        public_key_pem: publicKey,
        key_id: 'test-key',
        orders: { fail_count: 1000, error_status: 403, error_body: REFUSAL },
      });
      const keyFolder = engineFolders().home;
      const keyFile = path.join(keyFolder, 'test-key.pem');
      writeFileSync(keyFile, privateKey, { mode: 0o600 });
      const { engine, front } = await engineWithFront('live', {
        exchange: venue,
        env: { KALSHI_API_KEY_ID: 'test-key', KALSHI_PRIVATE_KEY_PATH: keyFile },
      });
      const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token, mode: 'live' });
      assert.equal((await api(engine, '/status')).dry_run, false, 'the key makes it a live bot');
      await api(engine, '/config', 'PATCH', { strategy: 'market_favorites' });
      await api(engine, '/resume', 'POST');
      await api(engine, '/scan-now', 'POST');
      await eventually(async () => (await api(engine, '/status')).trading_healthy === false, { timeout: 30000, what: 'refused orders' });
      assert.deepEqual(await badgeReads(page, 'Trading down'), ['badge bad', 'Trading down']);

      const status = await api(engine, '/status');
      await eventually(async () => (await page.$('#view-dashboard .health-down')) !== null, { what: 'the health block' });
      assert.equal(await page.textContent('#view-dashboard .health-title'), 'TRADING DOWN — orders are failing');
      assert.equal(await page.textContent('#view-dashboard .health-detail'), `${status.last_order_error} · an app update is likely needed.`);
      assert.match(status.last_order_error, /403/);
      await context.close();
    } finally {
      await venue.stop();
    }
  });
});

describe('Harvest', () => {
  const positions = (n) =>
    Array.from({ length: n }, (_, i) => ({
      marketId: `KXNHLGAME-26MAR1${i}BOSNYR-BOS`,
      question: `Boston vs New York game ${i}`,
      entryPrice: 0.5 + i / 100,
    }));

  for (const [n, title] of [[1, 'Sell all 1 open position?'], [3, 'Sell all 3 open positions?']]) {
    it(`asks "${title}", then pauses the engine and sells everything`, async () => {
      const { engine, front } = await engineWithFront('sim', { seed: (d) => seedState(d, 'sim', { balance: 100, positions: positions(n) }) });
      await api(engine, '/resume', 'POST');
      const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token });
      await eventually(() => isShown(page, 'btn-harvest'), { what: 'the Harvest button' });
      await page.click('#btn-harvest');
      assert.equal(await isShown(page, 'modal'), true);
      assert.equal(await textOf(page, 'modal-title'), title);
      assert.equal(
        await textOf(page, 'modal-body'),
        'Pauses new entries and sells everything at the current market price so the cash can be withdrawn. Anything too thin to sell stays held.',
      );
      assert.deepEqual(await page.$eval('#modal-ok', (b) => [b.textContent, b.classList.contains('red')]), ['Sell all & pause', false]);
      await page.click('#modal-ok');
      await eventually(async () => !(await isShown(page, 'btn-harvest')), { what: 'the positions to go' });
      assert.equal((await api(engine, '/status')).paused, true);
      assert.deepEqual(await (await fetch(`${front.url}/positions`, { headers: { Authorization: `Bearer ${engine.token}` } })).json(), []);
      const order = front.requests().filter((r) => r.method === 'POST').map((r) => r.path);
      assert.deepEqual(order, ['/pause', '/positions/close-all']);
      assert.equal(await textOf(page, 'btn-pause'), 'Resume Trading');
      await context.close();
    });
  }

  it('cancelled, sends nothing', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedState(d, 'sim', { positions: positions(2) }) });
    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token });
    await dismissPicker(page);
    await eventually(() => isShown(page, 'btn-harvest'), { what: 'the Harvest button' });
    await page.click('#btn-harvest');
    await page.keyboard.press('Escape');
    assert.equal(await isShown(page, 'modal'), false);
    assert.deepEqual(front.requests().filter((r) => r.method === 'POST'), []);
    await context.close();
  });
});

describe('on the user\'s server', () => {
  let bots;
  let front;
  before(async () => {
    const { home, dataDir } = engineFolders();
    seedState(dataDir, 'sim', { balance: 90 });
    const [sim, live] = await Promise.all([
      startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false }),
      startEngine({ mode: 'live', home, dataDir, exchange, pickStrategy: false }),
    ]);
    bots = { sim, live, token: sim.token };
    front = await startServerFront({ live: live.port, paper: sim.port });
  });
  after(async () => {
    await front?.stop();
    await Promise.all([bots?.sim.stop(), bots?.live.stop()]);
  });

  it('a Harvest that leaves positions unsold keeps its sentence in the banner while the bot is offline', async () => {
    const held = [{ market_id: 'KXNHLGAME-26MAR14BOSNYR-BOS', question: 'Boston vs New York', side: 'YES', entry_price: 0.5, cost: 5 }];
    await front.rules({
      ...(await readRouteStandIns(bots)),
      '/paper/positions': { reply: { status: 200, body: [...held, { ...held[0], market_id: 'KXNHLGAME-2' }, { ...held[0], market_id: 'KXNHLGAME-3' }] } },
    });
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${front.url}/paper/ui/#token=${encodeURIComponent(bots.token)}`);
    await eventually(() => isShown(page, 'btn-harvest'), { what: 'the Harvest button' });
    await dismissPicker(page);
    assert.equal(await isShown(page, 'btn-settings'), false, 'a browser at the server cannot start or stop its services');
    await page.click('#btn-harvest');
    assert.equal(await textOf(page, 'modal-title'), 'Sell all 3 open positions?');
    // The sale leaves two behind, and the bot drops off right after it.
    await front.rules({
      ...(await readRouteStandIns(bots)),
      '/paper/positions/close-all': { reply: { status: 200, body: { closed_count: 1, failed_count: 2, closed: [], failed: [] } } },
      '/paper/status': { reply: { status: 502, body_text: '<html>Bad Gateway</html>' } },
    });
    await page.click('#modal-ok');
    const sentence = "1 sold — 2 couldn't sell right now (thin book) and are still held.";
    await eventually(async () => (await textOf(page, 'err-text')) === sentence, { what: 'the unsold sentence' });
    await store(page, ({ store: s }) => s.refresh());
    const s = await storeState(page);
    assert.deepEqual([s.connected, s.lastError, s.lastErrorFromPoll], [false, sentence, false]);
    assert.equal(await isShown(page, 'err-banner'), true);
    assert.equal((await badge(page))[1], 'Simulation bot offline · on your server');
    await context.close();
  });

  it('inside the window, Start/Stop sends server_control and shows the stop at once', async () => {
    await front.rules(await readRouteStandIns(bots));
    const reply = endpointsReply({ token: 'local-token', server: { url: front.url, token: bots.token, host: 'root@203.0.113.9' } });
    // The page from the server's own origin, so the front's scripted replies need no CORS headers.
    const { context, bridge, page } = await windowPage(browser, { url: `${front.url}/paper/ui/` }, {
      rules: { get_endpoints: { reply }, server_control: { reply: null } },
    });
    await waitConnected(page);
    await dismissPicker(page);
    assert.deepEqual(await page.$eval('#btn-settings', (b) => [b.textContent, b.className]), ['Stop Simulation Bot', 'btn wide red']);
    assert.match((await badge(page))[1], / · on your server$/);
    await page.click('#btn-settings');
    await eventually(async () => (await badge(page))[1] === 'Simulation bot offline · on your server', { what: 'the stop' });
    const calls = (await bridge.calls(page)).filter((c) => c.cmd === 'server_control');
    assert.deepEqual(calls.map((c) => c.args), [{ mode: 'paper', action: 'stop' }]);
    await context.close();
  });
});

describe('Settings in a browser', () => {
  it('stops the poll and returns to the connect gate', async () => {
    const { engine, front } = await engineWithFront('sim');
    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token });
    await dismissPicker(page);
    await page.click('#btn-settings');
    assert.equal(await isShown(page, 'gate'), true);
    assert.equal(await store(page, ({ store: s }) => s.timer), null);
    await context.close();
  });
});

const driver = driverProgram();

describe('inside the window, with the desktop\'s driver', { skip: driver ? false : 'needs: marrowind-driver (the desktop build) — not built here' }, () => {
  let home;
  let dataDir;
  let ports;
  let window;
  let venue;

  before(async () => {
    ({ home, dataDir } = engineFolders());
    seedState(dataDir, 'sim', { balance: 140 });
    // This computer has accepted the terms and holds a key the exchange knows (in the file store): the
    // shell lets the live bot start, and the page has no reason to open the credentials sheet.
    writeFileSync(path.join(dataDir, 'legal_acceptance.json'), JSON.stringify({ accepted_version: '2026-09-06' }));
    const { publicKey, privateKey } = generateKeyPairSync('ed25519', {
      publicKeyEncoding: { type: 'spki', format: 'pem' },
      privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
    });
    venue = await startFakeExchange({ balance_cents: 10000, public_key_pem: publicKey, key_id: 'test-key' });
    const keyFolder = path.join(home, '.quorvane');
    mkdirSync(keyFolder, { recursive: true, mode: 0o700 });
    writeFileSync(path.join(keyFolder, 'credentials.json'), JSON.stringify({ api_key_id: 'test-key', private_key_pem: privateKey }), { mode: 0o600 });
    writeFileSync(path.join(keyFolder, 'configured'), 'file');
    ports = new StandInPorts({ home, kalshiHost: venue.baseUrl });
    const env = { ...engineEnv({ home, exchange: venue }), QUORVANE_CREDENTIAL_BACKEND: 'file' };
    window = await windowPage(browser, site, {
      driver: { program: driver, home, env, logFile: path.join(home, 'driver.log') },
      before: (bridge) => {
        bridge.transform('get_endpoints', (value) => ports.endpoints(value));
        bridge.transform('start_engine', (value, args) => ports.port(value, args.mode));
      },
    });
    await eventually(async () => (await storeState(window.page)).connected, { timeout: 90000, what: 'the simulation engine the driver starts' });
    await dismissPicker(window.page);
  });

  after(async () => {
    await window?.context.close();
    await window?.bridge.close();
    await ports?.stop();
    await venue?.stop();
  });

  const splashShown = (page) => isShown(page, 'splash').then(async (shown) => shown && !(await page.$eval('#splash', (el) => el.classList.contains('fading'))));

  it('Stop shows the simulation bot offline at once, before any poll', async () => {
    const { page, bridge } = window;
    assert.deepEqual(await page.$eval('#btn-settings', (b) => [b.textContent, b.className]), ['Stop Simulation Bot', 'btn wide red']);
    const front = [...ports.fronts.values()].find((f) => f.engine.mode === 'sim');
    const release = front.hold('GET /status'); // no poll can tell the page
    try {
      await page.click('#btn-settings');
      await eventually(async () => (await bridge.calls(page)).some((c) => c.cmd === 'stop_engine' && c.outcome), { what: 'stop_engine' });
      await eventually(async () => (await badge(page))[1] === 'Simulation bot offline', { what: 'the stop to show' });
      assert.equal(await textOf(page, 'qs-balance'), '—');
    } finally {
      release();
    }
    await eventually(async () => (await textOf(page, 'btn-settings')) === 'Start Simulation Bot', { what: 'the Start label' });
    const stops = (await bridge.calls(page)).filter((c) => c.cmd === 'stop_engine');
    assert.deepEqual(stops.map((c) => c.args), [{ mode: 'sim' }]);
  });

  it('Start starts it again, with the splash from "engine" while the start takes long, and connects', async () => {
    const { page, bridge } = window;
    await bridge.delay('start_engine', 1500); // then the driver starts it
    try {
      await page.click('#btn-settings');
      assert.equal(await textOf(page, 'btn-settings'), 'Starting…');
      assert.equal(await page.$eval('#btn-settings', (b) => b.disabled), true);
      await eventually(() => splashShown(page), { what: 'the splash after 400 ms' });
      const steps = await page.$$eval('#splash .splash-step', (els) => els.filter((e) => !e.classList.contains('hidden')).map((e) => e.dataset.step));
      assert.deepEqual(steps, ['engine', 'port', 'connect'], 'a start shows only its own steps');
      assert.equal(await page.textContent('#splash .splash-sub'), 'Starting the simulation bot…');
      await eventually(async () => (await storeState(page)).connected, { timeout: 60000, what: 'the restarted engine' });
      await eventually(async () => !(await splashShown(page)), { what: 'the splash to finish' });
    } finally {
      await bridge.unscript('start_engine');
    }
    const starts = (await bridge.calls(page)).filter((c) => c.cmd === 'start_engine');
    assert.deepEqual(starts.map((c) => c.args), [{ mode: 'sim' }]);
    assert.deepEqual(await page.$eval('#btn-settings', (b) => [b.textContent, b.disabled]), ['Stop Simulation Bot', false]);
  });

  it('Live starts the live engine, saves its port and selects it; a second time, with it running, shows no splash', async () => {
    const { page, bridge } = window;
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await storeState(page)).mode === 'live' && (await storeState(page)).connected, { timeout: 60000, what: 'the live bot' });
    const s = await storeState(page);
    const liveFront = [...ports.fronts.values()].find((f) => f.engine.mode === 'live');
    assert.equal(s.settings.livePort, liveFront.port);
    assert.equal(await textOf(page, 'mode-pill'), 'LIVE');
    await eventually(async () => !(await splashShown(page)), { what: 'the splash to finish' });

    await page.click('#mode-switch button[data-mode="paper"]');
    await waitConnected(page, 'the simulation bot again');
    await page.evaluate(() => {
      window.__splashSeen = false;
      new MutationObserver(() => {
        const el = document.getElementById('splash');
        if (!el.classList.contains('hidden') && !el.classList.contains('fading')) window.__splashSeen = true;
      }).observe(document.getElementById('splash'), { attributes: true });
    });
    const before = (await bridge.calls(page)).length;
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await storeState(page)).mode === 'live' && (await storeState(page)).connected, { what: 'live again' });
    const starts = (await bridge.calls(page)).slice(before).filter((c) => c.cmd === 'start_engine');
    assert.deepEqual(starts.map((c) => c.args), [{ mode: 'live' }]);
    assert.equal(await page.evaluate(() => window.__splashSeen), false, 'no splash for an engine that is already up');
    await page.click('#mode-switch button[data-mode="paper"]');
    await waitConnected(page, 'back on the simulation bot');
  });

  it('a live start the shell rejects after 2 s hides the splash at once; the banner keeps the sentence', async () => {
    const { page, bridge } = window;
    const sentence = 'The live engine could not start: its port never appeared.';
    await page.click('#mode-switch button[data-mode="live"]'); // running: connects at once
    await eventually(async () => (await storeState(page)).mode === 'live' && (await storeState(page)).connected, { what: 'the live bot' });
    await page.click('#btn-settings'); // stop it
    await eventually(async () => (await textOf(page, 'btn-settings')) === 'Start Live Bot', { what: 'the live bot stopped' });
    await bridge.reject('start_engine', sentence, { delay: 2000 });
    try {
      await page.click('#btn-settings');
      await eventually(() => splashShown(page), { what: 'the splash after 400 ms' });
      assert.equal(await page.textContent('#splash .splash-sub'), 'Starting the live bot…');
      await eventually(async () => !(await splashShown(page)), { what: 'the splash to go with the refusal' });
      await eventually(async () => (await textOf(page, 'err-text')) === sentence, { what: 'the sentence' });
      await store(page, ({ store: s }) => s.refresh()); // a failed poll after it
      assert.equal(await isShown(page, 'err-banner'), true);
      assert.equal(await textOf(page, 'err-text'), sentence);
      assert.equal((await badge(page))[1], 'Live bot offline');
    } finally {
      await bridge.unscript('start_engine');
    }
  });
});

describe('the live switch inside the window, refused by the shell', { skip: driver ? false : 'needs: marrowind-driver (the desktop build) — not built here' }, () => {
  it('keeps the shell\'s sentence in the banner and the badge offline', async () => {
    const { home } = engineFolders(); // no acceptance record, no key
    const ports = new StandInPorts();
    const { context, bridge, page } = await windowPage(browser, site, {
      // A shell that cannot tell the page its legal record: the page's gate lets the switch through,
      // and the shell's own gate refuses the live start.
      rules: { legal_status: { reject: 'legal_status is not available' } },
      driver: { program: driver, home, env: engineEnv({ home, exchange }), logFile: path.join(home, 'driver.log') },
      before: (b) => {
        b.transform('get_endpoints', (value) => ports.endpoints(value));
        b.transform('start_engine', (value, args) => ports.port(value, args.mode));
      },
    });
    try {
      await eventually(async () => (await storeState(page)).connected, { timeout: 90000, what: 'the simulation engine' });
      await dismissPicker(page);
      await page.click('#mode-switch button[data-mode="live"]');
      const sentence =
        'The licence and risk disclosure have not been accepted on this computer. Live trading stays disabled until they are.';
      await eventually(async () => (await textOf(page, 'err-text')) === sentence, { what: 'the refusal' });
      const s = await storeState(page);
      assert.deepEqual([s.mode, s.connected, s.lastErrorFromPoll], ['live', false, false]);
      assert.equal(await isShown(page, 'err-banner'), true);
      assert.equal((await badge(page))[1], 'Live bot offline');
    } finally {
      await context.close();
      await bridge.close();
      await ports.stop();
    }
  });
});

describe('the view switch', () => {
  it('shows one view with its title and active button, and re-renders only the visible one', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedState(d, 'sim', { balance: 55 }) });
    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token });
    await dismissPicker(page);
    await eventually(async () => (await page.$$('#view-dashboard .stat')).length === 4, { what: 'the Dashboard' });
    await page.click('#nav button[data-view="positions"]');
    const shown = await page.evaluate(() => ({
      title: document.getElementById('view-title').textContent,
      active: [...document.querySelectorAll('#nav button.active')].map((b) => b.dataset.view),
      visible: [...document.querySelectorAll('.view')].filter((v) => !v.classList.contains('hidden')).map((v) => v.id),
    }));
    assert.deepEqual(shown, { title: 'Positions', active: ['positions'], visible: ['view-positions'] });
    await page.evaluate(() => {
      document.querySelector('#view-dashboard .stat').dataset.seen = '1';
    });
    await store(page, ({ store: s }) => s.refresh());
    assert.equal(await page.evaluate(() => document.querySelector('#view-dashboard .stat').dataset.seen), '1', 'a hidden view is left alone');
    await page.click('#nav button[data-view="dashboard"]');
    assert.equal(await textOf(page, 'view-title'), 'Dashboard');
    assert.equal(await page.evaluate(() => document.querySelector('#view-dashboard .stat').dataset.seen ?? null), null, 'rendered on its return');
    await context.close();
  });
});

describe('inside the window, scripted shell', () => {
  it('re-syncs a stale port while offline, at most once every 4 s, and connects without the user', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedState(d, 'sim', { balance: 66 }) });
    const stale = endpointsReply({ token: engine.token, sim: 9 });
    const { context, bridge, page } = await windowPage(browser, site, { rules: { get_endpoints: { reply: stale } }, clock: true });
    const endpointCalls = async () => (await bridge.calls(page)).filter((c) => c.cmd === 'get_endpoints').length;
    await eventually(async () => (await endpointCalls()) >= 1, { what: 'boot' });
    await page.clock.runFor(1000);
    await eventually(async () => (await badge(page))[1] === 'Simulation bot offline', { what: 'offline on the stale port' });
    for (let second = 0; second < 12; second += 1) {
      await page.clock.runFor(1000);
      await store(page, ({ store: s }) => s.emit()); // a paint every second
    }
    // Boot asks twice; every later call is a re-sync.
    const resyncs = (await bridge.calls(page)).filter((c) => c.cmd === 'get_endpoints').slice(2);
    const gaps = resyncs.slice(1).map((c, i) => c.at - resyncs[i].at);
    assert.ok(resyncs.length >= 3 && resyncs.length <= 5, `${resyncs.length} re-syncs in 13 s`);
    assert.ok(gaps.every((g) => g >= 4000), `re-syncs ${gaps.join(', ')} ms apart`);

    await bridge.reply('get_endpoints', endpointsReply({ token: engine.token, sim: front.port }));
    await runClockUntil(page, async () => {
      if ((await storeState(page)).connected) return true;
      await store(page, ({ store: s }) => s.emit()); // a paint every second
      return false;
    }, { what: 'the re-synced port' });
    assert.equal((await storeState(page)).settings.simPort, front.port);
    assert.equal(await textOf(page, 'qs-balance'), '$66.00');
    await context.close();
  });

  it('starts with progress: no splash before 400 ms, then "engine", "port" with its note, "connect"', async () => {
    const { engine, front } = await engineWithFront('sim');
    const up = endpointsReply({ token: engine.token, sim: front.port });
    const starting = { ...up, live: { running: true, port: null, url: null } };
    const { context, bridge, page } = await windowPage(browser, site, { rules: { get_endpoints: { reply: up } }, clock: true });
    await page.clock.runFor(2000);
    await waitConnected(page);
    await runClockUntil(page, async () => !(await isShown(page, 'splash')), { step: 200, what: 'the boot splash to finish' });
    await dismissPicker(page);
    await bridge.reply('get_endpoints', starting);
    await bridge.reply('start_engine', front.port, { delay: 3000 });
    await page.click('#mode-switch button[data-mode="live"]');
    // The start is sent once the legal check has come back; the 400 ms run from there.
    await eventually(async () => (await bridge.calls(page)).some((c) => c.cmd === 'start_engine'), { what: 'start_engine' });
    await page.clock.runFor(390);
    assert.equal(await isShown(page, 'splash'), false);
    await page.clock.runFor(20);
    await eventually(() => isShown(page, 'splash'), { what: 'the splash' });
    const state = () => page.evaluate(() => ({
      sub: document.querySelector('#splash .splash-sub').textContent,
      active: document.querySelector('#splash .splash-step.active')?.dataset.step ?? null,
      visible: [...document.querySelectorAll('#splash .splash-step:not(.hidden)')].map((s) => s.dataset.step),
      note: document.querySelector('#splash .splash-note').textContent,
    }));
    await runClockUntil(page, async () => (await state()).active === 'port', { step: 700, what: 'the port step' });
    assert.deepEqual(await state(), {
      sub: 'Starting the live bot…',
      active: 'port',
      visible: ['engine', 'port', 'connect'],
      note: 'This is the slow part — it only happens once per start.',
    });
    // The engine publishes its port; the shell reports it, then the start answers.
    await bridge.reply('get_endpoints', { ...up, live: up.sim });
    await page.clock.runFor(3000);
    await eventually(async () => (await storeState(page)).mode === 'live', { what: 'the live bot selected' });
    assert.equal((await storeState(page)).settings.livePort, front.port);
    await runClockUntil(page, async () => !(await isShown(page, 'splash')), { step: 200, what: 'the splash to finish' });
    await context.close();
  });
});
