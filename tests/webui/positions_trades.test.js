// The Positions and Trades views in chromium against real engines with
// seeded state files and signal databases: the totals, boxes and columns
// against the engine's /positions, selling one position and then all of
// them, a failed sale, Harvest's own dialog, the empty view, a thin book on
// a live engine; the trade filters, kept across bots and visits; outside
// text that carries markup.

import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ago, money, pct, signedMoney } from '../../webui/js/format.js';
import { sportLabel } from '../../webui/js/labels.js';
import { browserPage, dismissPicker, texts } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { engineFolders, seedPositions, seedState, seedTrades, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown, storeState, textOf, withModule } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const NOW = Date.now() / 1000;
const MARKUP = '<img src=x onerror="window.__ran=1">';
const NOTE =
  'Selling early gives up the last few cents versus letting a position settle, and a thin book may refuse to fill — ' +
  "anything that can't sell stays held and keeps being managed.";
const VIEW_HARVEST_BODY =
  'Pauses new entries and sells everything at the current market price so the cash can be withdrawn. ' +
  "Open positions that are too thin to sell stay held. Resume trading when you're ready.";

const POSITIONS = [
  { marketId: 'KXNBAGAME-26MAR14LALBOS-LAL', question: 'Will the Lakers win the Los Angeles Lakers vs Boston Celtics game?', entryPrice: 0.55, shares: 10 },
  { marketId: 'KXNHLGAME-26MAR14BOSNYR-NYR', question: 'New York Rangers vs Boston Bruins Winner?', side: 'no', entryPrice: 0.62, shares: 4 },
  { marketId: 'KXATPMATCH-26MAR14SINALC-SIN', question: 'Jannik Sinner vs Carlos Alcaraz Winner?', entryPrice: 0.81, shares: 7 },
];

// Closed trades of the simulation bot for the Trades view, newest first.
const TRADES = [
  { marketId: 'KXNBAGAME-26MAR13LALBOS-LAL', reason: 'TP', pnl: 1.25, closedTs: NOW - 600 },
  { marketId: 'KXNHLGAME-26MAR13BOSNYR-BOS', reason: 'SL', pnl: -2.5, closedTs: NOW - 1200 },
  { marketId: 'KXNHLGAME-26MAR12BOSNYR-NYR', reason: 'SL', pnl: 0, closedTs: NOW - 1800 },
  { marketId: 'KXATPMATCH-26MAR12SINALC-ALC', reason: 'SETTLE_LOSS', pnl: -4, closedTs: NOW - 2400 },
  { marketId: 'KXNBAGAME-26MAR11LALBOS-BOS', reason: 'AGE', pnl: 0, closedTs: NOW - 3000 },
  {
    marketId: 'KX<b>EVIL</b>-26MAR11-X', question: `${MARKUP} vs <b>Bold</b> Winner?`, side: '<i>YES</i>',
    reason: '<u>SL</u>', pnl: 0.5, closedTs: NOW - 3600,
  },
];

let browser;
let exchange;
let site;
let shared; // a simulation and a live bot with trades, read only
const started = [];

before(async () => {
  exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  seedState(dataDir, 'sim', { balance: 100 });
  seedTrades(dataDir, 'sim', TRADES);
  seedState(dataDir, 'live', { balance: 80 });
  seedTrades(dataDir, 'live', [{ marketId: 'KXNHLGAME-26MAR10BOSNYR-BOS', reason: 'TP', pnl: 3, closedTs: NOW - 900 }]);
  const [sim, live] = await Promise.all([
    startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false }),
    startEngine({ mode: 'live', home, dataDir, exchange, pickStrategy: false }),
  ]);
  const [simFront, liveFront] = await Promise.all([startStandInFront(sim), startStandInFront(live)]);
  shared = { sim, live, simFront, liveFront, token: sim.token };
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), shared?.simFront.stop(), shared?.liveFront.stop()]);
  await Promise.all(started.map(({ front }) => front.stop()));
  await Promise.all([...started.map(({ engine }) => engine.stop()), shared?.sim.stop(), shared?.live.stop()]);
  await exchange?.stop();
});

// One engine of its own, seeded, behind a stand-in front.
async function engineWithFront(mode, { seed, env, venue = exchange } = {}) {
  const { home, dataDir } = engineFolders();
  if (seed) seed(dataDir);
  const engine = await startEngine({ mode, home, dataDir, exchange: venue, pickStrategy: false, env });
  const front = await startStandInFront(engine);
  started.push({ engine, front });
  return { engine, front, dataDir };
}

const api = (front, token, route, method = 'GET') =>
  fetch(front.url + route, { method, headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());

// The page on `view`; an engine on a first run waits for a strategy, so the
// picker is sent away first.
async function openView(view, { front, token, mode = 'paper', live } = {}) {
  const { context, page } = await browserPage(browser, site, { sim: front, live: live ?? front, token, mode });
  await dismissPicker(page);
  await page.click(`#nav button[data-view="${view}"]`);
  return { context, page };
}

function figureBoxes(page) {
  return page.$$eval('#view-positions .stat', (boxes) =>
    boxes.map((b) => [b.querySelector('.stat-label').textContent, b.querySelector('.stat-value').textContent, b.querySelector('.stat-value').className]),
  );
}

function positionRows(page) {
  return page.$$eval('#view-positions tbody tr', (rows) => rows.map((tr) => [...tr.cells].map((td) => td.textContent)));
}

function tradeRows(page) {
  return page.$$eval('#view-trades tbody tr', (rows) => rows.map((tr) => [...tr.cells].map((td) => td.textContent)));
}

const store = (page, fn, ...args) => withModule(page, 'js/store.js', fn, ...args);

describe('Positions', () => {
  it('shows the totals, the four boxes and the ten columns of /positions, with the note', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedPositions(d, 'sim', { balance: 100, positions: POSITIONS }) });
    const { context, page } = await openView('positions', { front, token: engine.token });
    await eventually(async () => (await positionRows(page)).length === 3, { what: 'the three positions' });
    assert.equal(await textOf(page, 'view-title'), 'Positions');
    const served = await api(front, engine.token, '/positions');
    const cost = served.reduce((s, p) => s + p.cost, 0);
    const value = served.reduce((s, p) => s + p.market_value, 0);
    const unrealized = served.reduce((s, p) => s + p.unrealized_pnl, 0);
    assert.deepEqual(await figureBoxes(page), [
      ['Open', '3', 'stat-value '],
      ['Cost basis', money(cost), 'stat-value '],
      ['Market value', money(value), 'stat-value '],
      ['Unrealized P&L', signedMoney(unrealized), 'stat-value muted'],
    ]);
    assert.deepEqual(await texts(page, '#view-positions thead th'), ['Market', 'Side', 'Entry', 'Now', 'Size', 'Cost', 'Value', 'P&L', 'Held', '']);
    const rows = await positionRows(page);
    served.forEach((p, i) => {
      assert.deepEqual(rows[i].slice(1, 8), [
        p.side, pct(p.entry_price, 0), pct(p.current_price, 0), String(p.shares), money(p.cost), money(p.market_value), signedMoney(p.unrealized_pnl),
      ], `row ${i}`);
      assert.match(rows[i][8], /^\d+[sm]$/);
      assert.equal(rows[i][9], 'Close');
    });
    assert.equal(rows[0][0], 'NBA Los Angeles Lakers vs Boston Celtics · on Los Angeles Lakers');
    const looks = await page.$$eval('#view-positions tbody tr', (trs) =>
      trs.map((tr) => ({
        title: tr.cells[0].title,
        side: tr.cells[1].querySelector('.tag').className,
        now: tr.cells[3].className,
        close: tr.cells[9].querySelector('button').dataset.close,
      })),
    );
    assert.deepEqual(looks.map((l) => l.side), ['tag yes', 'tag no', 'tag yes']);
    assert.deepEqual(looks.map((l) => l.close), POSITIONS.map((p) => p.marketId));
    assert.deepEqual(looks.map((l) => l.title), POSITIONS.map((p) => p.question));
    assert.deepEqual(looks.map((l) => l.now), ['num accent', 'num accent', 'num accent'], 'never priced: accent');
    assert.equal(await page.textContent('#view-positions .card-title'), 'Open positionsHarvest (sell all)');
    assert.equal(await page.textContent('#view-positions .card-note'), NOTE);
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('mutes a price older than 120 s, and shows outside text that holds markup as text', async () => {
    const { context, page } = await openView('positions', { front: shared.simFront, token: shared.token });
    await eventually(async () => (await page.$('#view-positions .empty')) !== null, { what: 'the empty view' });
    await store(page, async ({ store: s }, markup) => {
      s.stop();
      while (s._flight) await s._flight.done;
      const row = (id, age, extra = {}) => ({
        market_id: id, question: 'Boston Bruins vs New York Rangers Winner?', side: 'YES', entry_price: 0.5,
        current_price: 0.6, shares: 10, cost: 5, market_value: 6, unrealized_pnl: 1, price_age_seconds: age, age_seconds: 3725, ...extra,
      });
      s.positions = [
        row('KXNHLGAME-A', 121),
        row('KXNHLGAME-B', 120),
        row('KXNHLGAME-C', null, { current_price: undefined, market_value: undefined, unrealized_pnl: undefined, cost: undefined }),
        row(`KX${markup}-D`, 5, { question: `${markup} vs <b>Bold</b>`, side: '<i>NO</i>', shares: '<u>3</u>' }),
      ];
      s.emit();
    }, MARKUP);
    const rows = await positionRows(page);
    assert.deepEqual(rows.map((r) => [r[3], r[6], r[7], r[8]]), [
      ['60%', '$6.00', '+$1.00', ago(3725)],
      ['60%', '$6.00', '+$1.00', ago(3725)],
      ['50%', '$0.00', '+$0.00', ago(3725)],
      ['60%', '$6.00', '+$1.00', ago(3725)],
    ]);
    const cells = await page.$$eval('#view-positions tbody tr', (trs) => trs.map((tr) => tr.cells[3].className));
    assert.deepEqual(cells, ['num muted', 'num accent', 'num accent', 'num accent']);
    const sport = sportLabel(`KX${MARKUP}-D`);
    assert.deepEqual(rows[3].slice(0, 5), [`${sport} ${MARKUP} vs <b>Bold</b>`, '<i>NO</i>', '50%', '60%', '<u>3</u>']);
    const injected = await page.evaluate(() => ({
      elements: document.querySelectorAll('#view-positions tbody :is(img, b, i, u)').length,
      ran: window.__ran ?? null,
      id: document.querySelectorAll('#view-positions button[data-close]')[3].dataset.close,
      tag: document.querySelectorAll('#view-positions tbody .tag')[6].textContent,
    }));
    assert.deepEqual(injected, { elements: 0, ran: null, id: `KX${MARKUP}-D`, tag: sport });
    await context.close();
  });

  it('with nothing open: zero totals, "Nothing open right now.", no Harvest button and no note', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedState(d, 'sim', { balance: 100 }) });
    const { context, page } = await openView('positions', { front, token: engine.token });
    await eventually(async () => (await page.$('#view-positions .empty')) !== null, { what: 'the empty card' });
    assert.deepEqual(await figureBoxes(page), [
      ['Open', '0', 'stat-value '],
      ['Cost basis', '$0.00', 'stat-value '],
      ['Market value', '$0.00', 'stat-value '],
      ['Unrealized P&L', '+$0.00', 'stat-value muted'],
    ]);
    assert.equal(await page.textContent('#view-positions .empty'), 'Nothing open right now.');
    assert.equal(await page.$('#pos-harvest'), null);
    assert.equal(await page.$('#view-positions .card-note'), null);
    assert.equal(await page.$('#view-positions table'), null);
    await context.close();
  });

  it('sells one position at its entry price, then all of them, and Trades lists them with their reasons', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedPositions(d, 'sim', { balance: 100, positions: POSITIONS }) });
    const { context, page } = await openView('positions', { front, token: engine.token });
    await eventually(async () => (await positionRows(page)).length === 3, { what: 'the positions' });
    const first = POSITIONS[0].marketId;
    const closeButton = `#view-positions button[data-close="${first}"]`;

    await page.click(closeButton);
    assert.equal(await isShown(page, 'modal'), true);
    assert.equal(await textOf(page, 'modal-title'), 'Close this position?');
    assert.equal(await textOf(page, 'modal-body'), "Sells it at the current market price. If the book is too thin the order won't fill and the position stays held.");
    assert.deepEqual(await page.$eval('#modal-ok', (b) => [b.textContent, b.classList.contains('red')]), ['Sell now', false]);
    front.clearRequests();
    const release = front.hold(`POST /positions/${first}/close`);
    await page.click('#modal-ok');
    await eventually(async () => front.requests().some((r) => r.method === 'POST'), { what: 'the close request' });
    assert.equal(await page.$eval(closeButton, (b) => b.disabled), true);
    await store(page, ({ store: s }) => s.emit()); // a repaint meanwhile keeps it disabled
    assert.equal(await page.$eval(closeButton, (b) => b.disabled), true);
    release();
    await eventually(async () => (await positionRows(page)).length === 2, { what: 'the position to go' });
    assert.deepEqual(front.requests().filter((r) => r.method === 'POST').map((r) => r.path), [`/positions/${first}/close`]);

    await page.click('#pos-harvest');
    assert.equal(await textOf(page, 'modal-title'), 'Sell all 2 open positions?');
    assert.equal(await textOf(page, 'modal-body'), VIEW_HARVEST_BODY);
    assert.equal(await textOf(page, 'modal-ok'), 'Sell all & pause');
    await page.click('#modal-ok');
    await eventually(async () => (await page.$('#view-positions .empty')) !== null, { what: 'everything sold' });

    await page.click('#nav button[data-view="trades"]');
    await eventually(async () => (await tradeRows(page)).length === 3, { what: 'the three sales under Trades' });
    const trades = await api(front, engine.token, '/trades?limit=500');
    const byMarket = Object.fromEntries(trades.map((t) => [t.market_id, t]));
    assert.equal(byMarket[first].close_reason, 'MANUAL_API');
    assert.equal(byMarket[first].close_price, POSITIONS[0].entryPrice, 'a paper close sells at the entry price');
    for (const p of POSITIONS.slice(1)) assert.equal(byMarket[p.marketId].close_reason, 'MANUAL_API_ALL');
    const shown = (await tradeRows(page)).map((r) => r[5]).sort();
    assert.deepEqual(shown, ['MANUAL_API', 'MANUAL_API_ALL', 'MANUAL_API_ALL']);
    assert.equal((await tradeRows(page)).find((r) => r[5] === 'MANUAL_API')[4], pct(POSITIONS[0].entryPrice, 0));
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('a failed sale puts the engine\'s words in the banner and enables the button again', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedPositions(d, 'sim', { positions: POSITIONS.slice(0, 1) }) });
    const { context, page } = await openView('positions', { front, token: engine.token });
    await eventually(async () => (await positionRows(page)).length === 1, { what: 'the position' });
    const detail = 'Close order did not fill (no buyers at this price right now) — position is still held and managed; try again shortly';
    await page.route('**/positions/*/close', (route) =>
      route.fulfill({ status: 502, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify({ detail }) }),
    );
    await store(page, ({ store: s }) => s.stop()); // no poll re-renders the button meanwhile
    await page.click('#view-positions button[data-close]');
    await page.click('#modal-ok');
    await eventually(async () => (await textOf(page, 'err-text')) === `HTTP 502 — ${detail}`, { what: 'the refusal in the banner' });
    await eventually(() => page.$eval('#view-positions button[data-close]', (b) => !b.disabled), { what: 'the button back' });
    assert.equal((await positionRows(page)).length, 1, 'still held');

    await page.click('#view-positions button[data-close]');
    await page.click('#modal-cancel');
    assert.equal(await isShown(page, 'modal'), false);
    await context.close();
  });

  it('Harvest pauses the engine, sells everything and does not resume', async () => {
    const { engine, front } = await engineWithFront('sim', { seed: (d) => seedPositions(d, 'sim', { positions: POSITIONS.slice(0, 1) }) });
    await api(front, engine.token, '/resume', 'POST');
    const { context, page } = await openView('positions', { front, token: engine.token });
    await eventually(async () => (await page.$('#pos-harvest')) !== null, { what: 'the Harvest button' });
    await page.click('#pos-harvest');
    assert.equal(await textOf(page, 'modal-title'), 'Sell all 1 open position?');
    front.clearRequests();
    await page.click('#modal-ok');
    await eventually(async () => (await page.$('#view-positions .empty')) !== null, { what: 'the positions to go' });
    assert.deepEqual(await api(front, engine.token, '/positions'), []);
    assert.equal((await api(front, engine.token, '/status')).paused, true);
    const posts = front.requests().filter((r) => r.method === 'POST').map((r) => r.path);
    assert.deepEqual(posts, ['/pause', '/positions/close-all']);
    assert.equal(await textOf(page, 'btn-pause'), 'Resume Trading');
    await context.close();
  });

  it('on a live engine whose exchange fills nothing for one of three sells, reports 2 sold and 1 held, the bot paused', async () => {
    const venue = await startFakeExchange();
    try {
      const { publicKey, privateKey } = generateKeyPairSync('rsa', {
        modulusLength: 2048,
        publicKeyEncoding: { type: 'spki', format: 'pem' },
        privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
      });
      await venue.scenario({
        balance_cents: 10000,
        public_key_pem: publicKey,
        key_id: 'test-key',
        positions: POSITIONS.map((p) => ({
          ticker: p.marketId, position_fp: `${(p.side === 'no' ? -p.shares : p.shares).toFixed(2)}`,
          market_exposure_dollars: (p.shares * p.entryPrice).toFixed(4),
        })),
        orders: { fill_by_ticker: { [POSITIONS[1].marketId]: 'none' } },
      });
      const keyFile = path.join(engineFolders().home, 'test-key.pem');
      writeFileSync(keyFile, privateKey, { mode: 0o600 });
      const { engine, front } = await engineWithFront('live', {
        venue,
        seed: (d) => seedPositions(d, 'live', { positions: POSITIONS }),
        env: { KALSHI_API_KEY_ID: 'test-key', KALSHI_PRIVATE_KEY_PATH: keyFile },
      });
      const { context, page } = await openView('positions', { front, token: engine.token, mode: 'live' });
      await eventually(async () => (await positionRows(page)).length === 3, { what: 'the adopted positions', timeout: 30000 });
      await page.click('#pos-harvest');
      await page.click('#modal-ok');
      const sentence = "2 sold — 1 couldn't sell right now (thin book) and are still held.";
      await eventually(async () => (await textOf(page, 'err-text')) === sentence, { what: 'the unsold sentence', timeout: 60000 });
      assert.equal(await isShown(page, 'err-banner'), true);
      assert.equal((await api(front, engine.token, '/status')).paused, true);
      await eventually(async () => (await positionRows(page)).length === 1, { what: 'the one still held' });
      assert.equal((await positionRows(page))[0][0].includes('Rangers'), true);
      assert.equal((await storeState(page)).lastErrorFromPoll, false);
      await context.close();
    } finally {
      await venue.stop();
    }
  });
});

describe('Trades', () => {
  const pills = (page) => page.$$eval('#view-trades .pill', (ps) => ps.map((p) => [p.textContent, p.classList.contains('active')]));
  const net = (page) => page.$eval('#view-trades .trades-net', (el) => [el.textContent, el.firstElementChild.className]);

  it('filters with four pills, kept across visits and bot switches, with the net and the eight columns', async () => {
    const { context, page } = await openView('trades', { front: shared.simFront, token: shared.token, live: shared.liveFront });
    await eventually(async () => (await tradeRows(page)).length === 6, { what: 'the six trades' });
    assert.equal(await textOf(page, 'view-title'), 'Trades');
    assert.deepEqual(await pills(page), [['All', true], ['Wins', false], ['Losses', false], ['Stop-loss exits', false]]);
    assert.deepEqual(await net(page), ['-$4.75 · 6 trades', 'neg']);
    assert.deepEqual(await texts(page, '#view-trades thead th'), ['Sport', 'Market', 'Side', 'Entry', 'Exit', 'Reason', 'P&L', 'Closed']);
    const served = await api(shared.simFront, shared.token, '/trades?limit=500');
    const rows = await tradeRows(page);
    const labels = { TP: 'Take profit', SL: 'Stop loss', SETTLE_LOSS: 'Lost at settlement', AGE: 'Held too long' };
    served.forEach((t, i) => {
      assert.deepEqual(rows[i].slice(2, 7), [t.side, pct(t.entry_price, 0), pct(t.close_price, 0), labels[t.close_reason] ?? t.close_reason, signedMoney(t.pnl)], `row ${i}`);
      assert.notEqual(rows[i][7], '—');
    });
    assert.deepEqual(rows.slice(0, 4).map((r) => r[0]), ['NBA', 'NHL', 'NHL', 'TENNIS']);

    const choose = async (label, count) => {
      await page.click(`#view-trades .pill:text-is("${label}")`);
      return (await tradeRows(page)).length === count ? tradeRows(page) : assert.fail(`${label}: ${(await tradeRows(page)).length} rows`);
    };
    assert.deepEqual((await choose('Wins', 2)).map((r) => r[6]), ['+$1.25', '+$0.50']);
    assert.deepEqual(await net(page), ['+$1.75 · 2 trades', 'pos']);
    assert.deepEqual((await choose('Losses', 2)).map((r) => r[6]), ['-$2.50', '-$4.00']);
    const sl = await choose('Stop-loss exits', 2);
    assert.deepEqual(sl.map((r) => [r[5], r[6]]), [['Stop loss', '-$2.50'], ['Stop loss', '+$0.00']], 'exactly SL, the zero-pnl one too');
    assert.deepEqual(await net(page), ['-$2.50 · 2 trades', 'neg']);
    assert.deepEqual((await pills(page)).map(([, active]) => active), [false, false, false, true]);
    assert.equal((await tradeRows(page)).some((r) => r[6] === '+$0.00' && r[5] === 'Held too long'), false, 'a zero-pnl AGE trade shows under All only');

    // Kept across a visit elsewhere and a switch of bots.
    await page.click('#nav button[data-view="dashboard"]');
    await page.click('#nav button[data-view="trades"]');
    assert.deepEqual((await pills(page)).map(([, active]) => active), [false, false, false, true]);
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await storeState(page)).connected && (await storeState(page)).mode === 'live', { what: 'the live bot' });
    await eventually(async () => (await page.$('#view-trades .empty')) !== null, { what: 'no live SL trade' });
    assert.equal(await page.textContent('#view-trades .empty'), 'No trades match this filter.');
    assert.deepEqual(await net(page), ['+$0.00 · 0 trades', 'muted']);
    await page.click('#view-trades .pill:text-is("All")');
    assert.deepEqual((await tradeRows(page)).map((r) => r[6]), ['+$3.00']);
    assert.deepEqual(await net(page), ['+$3.00 · 1 trades', 'pos']);
    await context.close();
  });

  it('shows outside text that holds markup as text: market, tooltip, side, reason and sport tag', async () => {
    const { context, page } = await openView('trades', { front: shared.simFront, token: shared.token });
    await eventually(async () => (await tradeRows(page)).length === 6, { what: 'the trades' });
    const last = await page.evaluate(() => {
      const row = [...document.querySelectorAll('#view-trades tbody tr')].pop();
      return {
        cells: [...row.cells].map((td) => td.textContent),
        title: row.cells[1].title,
        elements: document.querySelectorAll('#view-trades tbody :is(img, b, i, u)').length,
        ran: window.__ran ?? null,
      };
    });
    assert.deepEqual(last.cells.slice(0, 3), ['<B>EVIL</B>', `${MARKUP} vs <b>Bold</b>`, '<i>YES</i>']);
    assert.equal(last.cells[5], '<u>SL</u>');
    assert.equal(last.title, `${MARKUP} vs <b>Bold</b> Winner?`);
    assert.deepEqual([last.elements, last.ran], [0, null]);
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});
