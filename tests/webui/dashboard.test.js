// The Dashboard in chromium against real engines that have traded (seeded
// state files and signal databases): its figures, curve, tooltip and
// tables against the engine's own /status, /positions and /trades; the
// range pills; the bankroll actions in a browser and in the window; outside
// text that carries markup; a typed amount through polls.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { money, pct, signedMoney } from '../../webui/js/format.js';
import { browserPage, dismissPicker, endpointsReply, texts, waitConnected, windowPage } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { engineFolders, seedState, seedTrades, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { advance, eventually, isShown, pageNow, runClockUntil, storeState, textOf, withModule } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const NOW = Date.now() / 1000;
const HOUR = 3600;
const MARKUP = '<img src=x onerror="window.__ran=1">';

// Thirty closed trades, one every 4 hours, the newest 30 minutes ago.
function thirtyTrades() {
  const teams = [
    ['KXNBAGAME', 'LAL', 'BOS', 'Los Angeles Lakers', 'Boston Celtics'],
    ['KXNHLGAME', 'NYR', 'BOS', 'New York Rangers', 'Boston Bruins'],
    ['KXATPMATCH', 'SIN', 'ALC', 'Jannik Sinner', 'Carlos Alcaraz'],
  ];
  return Array.from({ length: 30 }, (_, i) => {
    const [series, a, b, nameA, nameB] = teams[i % 3];
    return {
      marketId: `${series}-26MAR${10 + (i % 9)}${a}${b}-${a}`,
      question: i === 0 ? `${MARKUP} vs <b>Bold</b> Winner?` : `${nameA} vs ${nameB} Winner?`,
      side: i === 0 ? '<i>YES</i>' : i % 4 === 0 ? 'NO' : 'YES',
      reason: i === 0 ? '<u>TP</u>' : ['TP', 'SL', 'SETTLE_WIN', 'AGE'][i % 4],
      pnl: Number((((i * 7) % 11) - 4.5).toFixed(2)),
      closedTs: NOW - (i * 4 + 0.5) * HOUR,
    };
  });
}

const POSITION = {
  marketId: 'KXNBAGAME-26MAR14LALBOS-LAL',
  question: 'Will the Lakers win the Los Angeles Lakers vs Boston Celtics game?',
  entryPrice: 0.55,
  shares: 10,
};

let browser;
let exchange;
let site;
let home;
let dataDir;
let sim; // balance 100, 30 trades, one position
let live; // balance 80, no key
let simFront;
let liveFront;

before(async () => {
  exchange = await startFakeExchange();
  ({ home, dataDir } = engineFolders());
  seedState(dataDir, 'sim', { balance: 100, positions: [POSITION] });
  seedTrades(dataDir, 'sim', thirtyTrades());
  seedState(dataDir, 'live', { balance: 80 });
  [sim, live] = await Promise.all([
    startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false }),
    startEngine({ mode: 'live', home, dataDir, exchange, pickStrategy: false }),
  ]);
  [simFront, liveFront] = await Promise.all([startStandInFront(sim), startStandInFront(live)]);
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), simFront?.stop(), liveFront?.stop()]);
  await Promise.all([sim?.stop(), live?.stop(), exchange?.stop()]);
});

// The engines wait for a strategy (a first run): the picker is sent away first.
async function open(options = {}) {
  const opened = await browserPage(browser, site, { sim: simFront, live: liveFront, token: sim.token, ...options });
  if (options.connected !== false) await dismissPicker(opened.page);
  return opened;
}

// A poll's reply, rendered: one refresh of the store, which repaints the view.
function pollReply(page) {
  return withModule(page, 'js/store.js', ({ store: s }) => s.refresh());
}

async function engineJson(front, route) {
  const reply = await fetch(front.url + route, { headers: { Authorization: `Bearer ${sim.token}` } });
  assert.equal(reply.status, 200, route);
  return reply.json();
}

// The four stat cards: [label, value, line below, value classes].
function statCards(page) {
  return page.$$eval('#view-dashboard .stat', (cards) =>
    cards.map((c) => [
      c.querySelector('.stat-label').textContent,
      c.querySelector('.stat-value').textContent,
      c.querySelector('.stat-sub').textContent,
    ]),
  );
}

function tableRows(page, title) {
  return page.evaluate((cardTitle) => {
    const card = [...document.querySelectorAll('#view-dashboard .card')].find(
      (c) => c.querySelector('.card-title')?.textContent === cardTitle,
    );
    return [...card.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent));
  }, title);
}

function metrics(page) {
  return page.$$eval('#view-dashboard .metric', (els) =>
    els.map((m) => [m.querySelector('.metric-label').textContent, m.querySelector('.metric-value').textContent]),
  );
}

function hoverChart(page, fraction) {
  return page.evaluate((f) => {
    const svg = document.querySelector('#dash-chart svg');
    const box = svg.getBoundingClientRect();
    svg.dispatchEvent(new PointerEvent('pointermove', { clientX: box.left + box.width * f, clientY: box.top + 5, bubbles: true }));
    const tip = document.querySelector('#dash-chart .chart-tip');
    return { shown: tip.classList.contains('shown'), value: tip.querySelector('b').textContent, tone: tip.querySelector('b').className };
  }, fraction);
}

describe('against a simulation engine that has traded', () => {
  it('shows the figures, curve, tooltip and tables that /status, /positions and /trades give', async () => {
    const { context, page } = await open();
    await eventually(async () => (await page.$$('#view-dashboard .stat')).length === 4, { what: 'the stat cards' });
    const [status, positions, trades] = await Promise.all([
      engineJson(simFront, '/status'),
      engineJson(simFront, '/positions'),
      engineJson(simFront, '/trades?limit=500'),
    ]);
    assert.equal(trades.length, 30);
    assert.equal(positions.length, 1);
    const realized = trades.reduce((sum, t) => sum + t.pnl, 0);
    const wins = trades.filter((t) => t.pnl > 0).length;
    const losses = trades.filter((t) => t.pnl < 0).length;

    const cards = await statCards(page);
    assert.deepEqual(cards.slice(0, 3), [
      ['Balance', money(status.balance), 'Simulated cash'],
      ['Realized P&L', signedMoney(realized), '30 closed in range'],
      ['Win rate', pct(wins / (wins + losses), 1), `${wins}W · ${losses}L`],
    ]);
    assert.deepEqual(cards[3].slice(0, 2), ['Open positions', String(status.open_positions)]);
    assert.match(cards[3][2], new RegExp(`^Max ${status.max_positions} · up \\d+[sm]$`));
    assert.equal(await page.$eval('#view-dashboard .stat:nth-child(2) .stat-value', (el) => el.className), `stat-value ${realized > 0 ? 'pos' : 'neg'}`);
    assert.equal(await page.$('#view-dashboard .health-ok, #view-dashboard .health-down'), null, 'no health line for the simulation bot');

    assert.deepEqual(await metrics(page), [
      ['Account value', money(status.account_value)],
      ['Cash', money(status.balance)],
      ['In positions', money(status.position_value)],
    ]);

    const [p] = positions;
    const [positionRow] = await tableRows(page, 'Open positions');
    assert.deepEqual(positionRow.slice(1, 7), [
      p.side, pct(p.entry_price, 0), money(p.cost), pct(p.current_price, 0), money(p.market_value), signedMoney(p.unrealized_pnl),
    ]);
    assert.equal(positionRow[0], 'NBA Los Angeles Lakers vs Boston Celtics · on Los Angeles Lakers');
    assert.match(positionRow[7], /^\d+m$/);

    const recent = await tableRows(page, 'Recent trades');
    assert.equal(recent.length, 12);
    recent.forEach((row, i) => {
      const t = trades[i];
      assert.deepEqual([row[1], row[2], row[3], row[4]], [t.side, pct(t.entry_price, 0), t.close_reason, signedMoney(t.pnl)], `row ${i}`);
    });

    assert.equal(await textOf(page, 'view-title'), 'Dashboard');
    assert.match(await page.textContent('#view-dashboard .chart-head .card-title'), /^Equity curve · live$/);
    const unrealized = positions.reduce((sum, x) => sum + x.unrealized_pnl, 0);
    assert.deepEqual(await hoverChart(page, 0.999), { shown: true, value: signedMoney(realized + unrealized), tone: realized + unrealized >= 0 ? 'pos' : 'neg' });
    assert.deepEqual((await hoverChart(page, 0.001)).value, '+$0.00');
    await page.evaluate(() => document.querySelector('#dash-chart svg').dispatchEvent(new PointerEvent('pointerleave')));
    assert.equal(await page.$eval('#dash-chart .chart-tip', (el) => el.classList.contains('shown')), false);
    assert.equal(await page.$eval('#dash-chart .chart-live', (el) => el.getAttribute('r')), '3.5');
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('lists the 12 newest of 30 trades; the pills move P&L and curve, survive a reload, and Reset starts at zero', async () => {
    const { context, page } = await open();
    await eventually(async () => (await page.$$('#dash-chart svg')).length === 1, { what: 'the curve' });
    const trades = thirtyTrades();
    const path = () => page.$eval('#dash-chart .chart-line', (el) => el.getAttribute('d'));
    const realizedCard = async () => (await statCards(page))[1];
    const allCurve = await path();
    assert.equal((await tableRows(page, 'Recent trades')).length, 12);

    await page.click('[data-equity-range="1d"]');
    const lastDay = trades.filter((t) => t.closedTs >= NOW - 86400);
    assert.equal(lastDay.length, 6);
    const dayTotal = lastDay.reduce((sum, t) => sum + t.pnl, 0);
    assert.deepEqual(await realizedCard(), ['Realized P&L', signedMoney(dayTotal), '6 closed in range']);
    assert.notEqual(await path(), allCurve);
    const dayCurve = await path();
    assert.deepEqual(await texts(page, '.range-pills .pill.active'), ['1D']);
    assert.equal((await tableRows(page, 'Recent trades')).length, 12, 'the recent list ignores the range');

    await page.reload();
    await waitConnected(page, 'the poll after the reload');
    await dismissPicker(page);
    await eventually(async () => (await page.$$('#dash-chart svg')).length === 1, { what: 'the curve after the reload' });
    assert.deepEqual(await texts(page, '.range-pills .pill.active'), ['1D']);
    assert.deepEqual(await realizedCard(), ['Realized P&L', signedMoney(dayTotal), '6 closed in range']);
    assert.equal((await path()).split(' ').length, dayCurve.split(' ').length);

    await page.click('[data-equity-range="reset"]');
    assert.deepEqual(await realizedCard(), ['Realized P&L', '+$0.00', '0 closed in range']);
    assert.equal((await statCards(page))[2][1], '0.0%');
    assert.equal(await page.textContent('#dash-chart'), 'No closed trades in this range yet.', 'one live point is not a curve');
    const stored = await page.evaluate(() => [localStorage.getItem('mw.equityRange'), Number(localStorage.getItem('mw.equityResetDate'))]);
    assert.equal(stored[0], '"reset"');
    assert.ok(Math.abs(stored[1] - Date.now() / 1000) < 60);
    await page.click('[data-equity-range="all"]');
    assert.equal((await realizedCard())[2], '30 closed in range');
    await context.close();
  });

  it('shows outside text that holds markup as text and runs none of it', async () => {
    const { context, page } = await open();
    await eventually(async () => (await tableRows(page, 'Recent trades')).length === 12, { what: 'the trades' });
    const newest = await page.evaluate(() => {
      const card = [...document.querySelectorAll('#view-dashboard .card')].find((c) => c.querySelector('.card-title').textContent === 'Recent trades');
      const row = card.querySelector('tbody tr');
      return {
        cells: [...row.cells].map((td) => td.textContent),
        title: row.cells[0].title,
        images: document.querySelectorAll('#view-dashboard table :is(img, b, i, u)').length,
        ran: window.__ran ?? null,
      };
    });
    assert.equal(newest.cells[0], `NBA ${MARKUP} vs <b>Bold</b>`);
    assert.equal(newest.title, `${MARKUP} vs <b>Bold</b> Winner?`);
    assert.equal(newest.cells[1], '<i>YES</i>');
    assert.equal(newest.cells[3], '<u>TP</u>');
    assert.equal(newest.images, 0);
    assert.equal(newest.ran, null);
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});

describe('bankroll actions in a browser', () => {
  it('"Sync bankroll to Kalshi balance" sends one PATCH from the live balance of 80, the button disabled meanwhile', async () => {
    const { context, page } = await open({ mode: 'live' });
    await eventually(async () => (await page.$('#dash-sync')) !== null, { what: 'the live bankroll card' });
    assert.equal(await page.textContent('#view-dashboard .health-ok'), '✓ Trading healthy');
    assert.deepEqual((await metrics(page)).map(([label]) => label), ['Account value', 'Trading balance']);
    liveFront.clearRequests();
    const release = liveFront.hold('PATCH /config');
    await page.click('#dash-sync');
    await eventually(async () => liveFront.requests().some((r) => r.method === 'PATCH'), { what: 'the PATCH' });
    assert.equal(await page.$eval('#dash-sync', (b) => b.disabled), true);
    await store(page, ({ store: s }) => s.emit()); // a repaint while it runs keeps it disabled
    assert.equal(await page.$eval('#dash-sync', (b) => b.disabled), true);
    release();
    await eventually(() => page.$eval('#dash-sync', (b) => !b.disabled), { what: 'the button back' });
    const patches = liveFront.requests().filter((r) => r.method === 'PATCH');
    assert.deepEqual(patches.map((r) => [r.path, r.body]), [
      ['/config', { starting_balance: 80, harvest_target: 80, harvest_threshold: 84 }],
    ]);
    const config = await engineJson(liveFront, '/config');
    assert.deepEqual([config.starting_balance, config.harvest_target, config.harvest_threshold], [80, 80, 84]);
    await context.close();
  });

  it('"Add funds" adds 50 to 100, and with an empty box asks for an amount without sending anything; polls keep its message', async () => {
    const { context, page } = await open();
    await eventually(async () => (await page.$('#dash-add')) !== null, { what: 'the simulation bankroll card' });
    simFront.clearRequests();
    await page.fill('#dash-add-amount', '');
    await page.click('#dash-add');
    await pollReply(page);
    assert.equal(await textOf(page, 'dash-msg'), 'Enter an amount above zero first.');
    assert.equal(await page.$eval('#dash-msg', (el) => el.className), 'dash-msg neg');
    for (const amount of ['0', '-5']) {
      await page.fill('#dash-add-amount', amount);
      await page.click('#dash-add');
      assert.equal(await textOf(page, 'dash-msg'), 'Enter an amount above zero first.');
    }
    assert.deepEqual(simFront.requests().filter((r) => r.path === '/paper/deposit'), []);

    await page.fill('#dash-add-amount', '50');
    const release = simFront.hold('POST /paper/deposit');
    await page.click('#dash-add');
    await eventually(async () => simFront.waiting('POST /paper/deposit') > 0, { what: 'the deposit sent' });
    await pollReply(page);
    assert.equal(await textOf(page, 'dash-msg'), 'Adding…', 'a poll while it runs keeps its message');
    release();
    await eventually(async () => (await textOf(page, 'dash-msg')).startsWith('Added'), { what: 'the deposit' });
    for (let poll = 0; poll < 2; poll += 1) {
      assert.equal(await textOf(page, 'dash-msg'), 'Added $50.00 — balance is now $150.00.');
      assert.equal(await page.$eval('#dash-msg', (el) => el.className), 'dash-msg pos');
      await pollReply(page); // a poll's render after the answer keeps it
    }
    const deposits = simFront.requests().filter((r) => r.path === '/paper/deposit');
    assert.deepEqual(deposits.map((r) => [r.method, r.query]), [['POST', { amount: '50' }]]);
    await context.close();
  });

  it('"Reset account" is disabled outside the desktop app, with its tooltip', async () => {
    const { context, page } = await open();
    await eventually(async () => (await page.$('#dash-reset')) !== null, { what: 'the simulation bankroll card' });
    assert.deepEqual(await page.$eval('#dash-reset', (b) => [b.disabled, b.title, b.textContent]), [
      true, 'Only available in the desktop app', 'Reset account',
    ]);
    await context.close();
  });
});

describe('"Reset account" in the window', () => {
  it('asks, sends reset_simulation with the amount, saves the new port and reports it', async () => {
    // The engine the reset leaves behind: a fresh simulation account.
    const fresh = engineFolders();
    seedState(fresh.dataDir, 'sim', { balance: 250 });
    const renewed = await startEngine({ mode: 'sim', home, dataDir: fresh.dataDir, exchange, pickStrategy: false });
    const afterFront = await startStandInFront(renewed);
    try {
      const reply = endpointsReply({ token: sim.token, sim: simFront.port, live: liveFront.port });
      const { context, bridge, page } = await windowPage(browser, site, {
        rules: { get_endpoints: { reply }, reset_simulation: { reply: afterFront.port } },
      });
      await waitConnected(page);
      await dismissPicker(page);
      await eventually(async () => (await page.$('#dash-reset:not([disabled])')) !== null, { what: 'Reset account enabled' });
      assert.equal(await page.$eval('#dash-reset', (b) => b.title), '');
      await page.fill('#dash-reset-amount', '250');
      await page.click('#dash-reset');
      assert.equal(await isShown(page, 'modal'), true);
      assert.equal(await textOf(page, 'modal-title'), 'Start a clean simulation account at $250.00?');
      assert.match(await textOf(page, 'modal-body'), /^Your current simulation balance, positions and trade history are archived/);
      assert.deepEqual(await page.$eval('#modal-ok', (b) => [b.textContent, b.classList.contains('red')]), ['Reset account', true]);
      await page.click('#modal-ok');
      await eventually(async () => (await textOf(page, 'dash-msg')) === 'Simulation account reset to $250.00.', { what: 'the reset' });
      const calls = (await bridge.calls(page)).filter((c) => c.cmd === 'reset_simulation');
      assert.deepEqual(calls.map((c) => c.args), [{ balance: 250 }]);
      const s = await storeState(page);
      assert.equal(s.settings.simPort, afterFront.port);
      assert.equal(s.status.balance, 250);
      await context.close();
    } finally {
      await afterFront.stop();
      await renewed.stop();
    }
  });

  it('cancelled, or with an empty box, sends nothing', async () => {
    const reply = endpointsReply({ token: sim.token, sim: simFront.port, live: liveFront.port });
    const { context, bridge, page } = await windowPage(browser, site, {
      rules: { get_endpoints: { reply }, reset_simulation: { reply: 0 } },
    });
    await waitConnected(page);
    await dismissPicker(page);
    await eventually(async () => (await page.$('#dash-reset:not([disabled])')) !== null, { what: 'Reset account enabled' });
    await page.fill('#dash-reset-amount', '');
    await page.click('#dash-reset');
    assert.equal(await textOf(page, 'dash-msg'), 'Enter a starting amount above zero first.');
    assert.equal(await isShown(page, 'modal'), false);
    await page.fill('#dash-reset-amount', '100');
    await page.click('#dash-reset');
    await page.click('#modal-cancel');
    assert.equal(await isShown(page, 'modal'), false);
    assert.deepEqual((await bridge.calls(page)).filter((c) => c.cmd === 'reset_simulation'), []);
    await context.close();
  });
});

const store = (page, fn, ...args) => withModule(page, 'js/store.js', fn, ...args);

describe('typing an amount while polls arrive', () => {
  it('waits for the blur, or 30 s, and the forced render keeps the typed amount and the focus', async () => {
    const { context, page } = await open({ clock: true });
    await eventually(async () => (await page.$('#dash-add-amount')) !== null, { what: 'the bankroll card' });
    const mark = () => page.evaluate(() => {
      document.querySelector('#view-dashboard .stat').dataset.seen = '1';
    });
    const rendered = () => page.evaluate(() => !document.querySelector('#view-dashboard .stat').dataset.seen);
    const polls = () => simFront.requests().filter((r) => r.path === '/status').length;

    await page.click('#dash-add-amount');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('75');
    await mark();
    simFront.clearRequests();
    // Polls for 25 s: the first one's render waits, and so do the others'.
    const start = await pageNow(page);
    while ((await pageNow(page)) - start < 25000) {
      const before = polls();
      await runClockUntil(page, () => polls() > before, { step: 5000, what: 'the next poll' });
      await store(page, ({ store: s }) => s.refresh()); // its outcome painted
    }
    assert.equal(await rendered(), false, 'no re-render while the box has focus');
    assert.equal(await page.inputValue('#dash-add-amount'), '75');

    await advance(page, 26000, { step: 5000 });
    await store(page, ({ store: s }) => s.refresh());
    assert.equal(await rendered(), true, 'forced after 30 s');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ['dash-add-amount', '75']);

    await mark();
    await store(page, ({ store: s }) => s.emit());
    assert.equal(await rendered(), false);
    await page.evaluate(() => document.activeElement.blur());
    await page.clock.runFor(10);
    assert.equal(await rendered(), true, 'the pending render runs after the blur');
    await context.close();
  });

  it('waits while a pointer is held and renders after its release', async () => {
    const { context, page } = await open();
    await eventually(async () => (await page.$$('#view-dashboard .stat')).length === 4, { what: 'the stat cards' });
    const box = await page.$eval('#view-dashboard .stat-grid', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + 10, y: r.top + 10 };
    });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.evaluate(() => {
      document.querySelector('#view-dashboard .stat').dataset.seen = '1';
    });
    await store(page, ({ store: s }) => s.emit());
    assert.equal(await page.evaluate(() => document.querySelector('#view-dashboard .stat').dataset.seen), '1');
    await page.mouse.up();
    await eventually(() => page.evaluate(() => !document.querySelector('#view-dashboard .stat').dataset.seen), { what: 'the render after the release' });
    await context.close();
  });
});

describe('on a phone', () => {
  it('fits the Dashboard in 400 px: tables scroll inside their cards', async () => {
    const { context, page } = await open({ viewport: { width: 400, height: 860 } });
    await eventually(async () => (await tableRows(page, 'Recent trades')).length === 12, { what: 'the trades' });
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 400);
    const wrap = await page.$eval('#view-dashboard .tbl-wrap', (el) => [getComputedStyle(el).overflowX, el.scrollWidth > el.clientWidth]);
    assert.deepEqual(wrap, ['auto', true]);
    await context.close();
  });
});

describe('before the first status', () => {
  it('shows only "Waiting for the bot…"', async () => {
    const { context, page } = await open({ sim: { port: 9 }, live: { port: 9 }, connected: false });
    await eventually(async () => (await textOf(page, 'view-dashboard')) === 'Waiting for the bot…', { what: 'the waiting line' });
    assert.equal(await page.$$eval('#view-dashboard > *', (els) => els.length), 1);
    await context.close();
  });
});
