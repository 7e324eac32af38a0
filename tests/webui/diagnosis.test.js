// The Diagnosis view in chromium against a simulation and a live engine
// with seeded trades: the summary, verdict and breakdowns for every range,
// the range kept across visits and independent of the Dashboard's, the
// last day on either bot, no trades at all, and reason codes that carry
// markup.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { browserPage, dismissPicker, texts } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { engineFolders, seedState, seedTrades, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, storeState, textOf } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const NOW = Date.now() / 1000;
const HOUR = 3600;
const DAY = 86400;
const NBA = 'KXNBAGAME-26MAR14LALBOS-LAL';
const NHL = 'KXNHLGAME-26MAR14BOSNYR-BOS';
const ATP = 'KXATPMATCH-26MAR14SINALC-SIN';

const SIM_TRADES = [
  { marketId: NBA, reason: 'SL', pnl: -2, entryPrice: 0.86, closedTs: NOW - HOUR },
  { marketId: NBA, reason: 'TP', pnl: 1, entryPrice: 0.91, closedTs: NOW - 2 * HOUR },
  { marketId: NHL, reason: 'SL', pnl: -3, entryPrice: 0.96, closedTs: NOW - 2 * DAY },
  { marketId: NHL, reason: 'AGE', pnl: -1, entryPrice: 0.7, closedTs: NOW - 5 * DAY },
  { marketId: ATP, reason: 'SETTLE_WIN', pnl: 4, entryPrice: 0.82, closedTs: NOW - 10 * DAY },
  { marketId: NBA, reason: '<b>X</b>', pnl: -0.5, entryPrice: 0.5, closedTs: NOW - 30 * DAY },
];
const LIVE_TRADES = [
  { marketId: NHL, reason: 'TP', pnl: 2, entryPrice: 0.88, closedTs: NOW - 2 * HOUR },
  { marketId: NBA, reason: 'SL', pnl: -1, entryPrice: 0.9, closedTs: NOW - 3 * DAY },
];

let browser;
let exchange;
let site;
let sim;
let live;
let simFront;
let liveFront;

before(async () => {
  exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  seedState(dataDir, 'sim', { balance: 100 });
  seedTrades(dataDir, 'sim', SIM_TRADES);
  seedState(dataDir, 'live', { balance: 80 });
  seedTrades(dataDir, 'live', LIVE_TRADES);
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
async function openDiagnosis(options = {}) {
  const { context, page } = await browserPage(browser, site, { sim: simFront, live: liveFront, token: sim.token, ...options });
  await dismissPicker(page);
  await page.click('#nav button[data-view="diagnosis"]');
  await eventually(async () => (await page.$('#view-diagnosis .diag-verdict')) !== null, { what: 'the Summary card' });
  return { context, page };
}

// What the five cards show.
function readView(page) {
  return page.evaluate(() => {
    const cards = [...document.querySelectorAll('#view-diagnosis .card')];
    const summary = cards[0];
    const breakdown = (card) => {
      const empty = card.querySelector('.empty');
      if (empty) return empty.textContent;
      return [...card.querySelectorAll('.reason-block')].map((b) => [
        b.querySelector('.reason-head span:first-child').textContent,
        b.querySelector('.reason-head span:last-child').textContent,
        b.querySelector('.reason-sub').textContent,
        b.querySelector('.bar > span').style.width,
        b.querySelector('.bar').classList.contains('red'),
      ]);
    };
    const table = (card) => {
      const empty = card.querySelector('.empty');
      if (empty) return empty.textContent;
      return [...card.querySelectorAll('tbody tr')].map((tr) => [
        ...[...tr.cells].slice(0, 4).map((td) => td.textContent),
        tr.cells[4].querySelector('.bar > span').style.width,
      ]);
    };
    return {
      titles: cards.map((c) => c.querySelector('.card-title').textContent),
      figures: [...summary.querySelectorAll('.metric')].map((m) => [
        m.querySelector('.metric-label').textContent,
        m.querySelector('.metric-value').textContent,
        m.querySelector('.metric-value').className.replace('metric-value', '').trim(),
      ]),
      verdict: summary.querySelector('.diag-verdict').textContent,
      bold: summary.querySelector('.diag-verdict b')?.textContent ?? null,
      win: breakdown(cards[1]),
      lose: breakdown(cards[2]),
      sport: table(cards[3]),
      chance: table(cards[4]),
    };
  });
}

const pick = async (page, label) => page.click(`#view-diagnosis .pill:text-is("${label}")`);

describe('Diagnosis', () => {
  it('agrees with the seeded trades for every range', async () => {
    const { context, page } = await openDiagnosis();
    assert.equal(await textOf(page, 'view-title'), 'Diagnosis');
    assert.deepEqual(await texts(page, '#view-diagnosis .pill'), ['All', '1D', '3D', '1W']);

    const all = await readView(page);
    assert.deepEqual(all.titles, ['Summary', 'Why trades win', 'Why trades lose', 'By sport', 'By win chance at entry']);
    assert.deepEqual(all.figures, [
      ['Win rate', '33.3%', ''],
      ['Net P&L', '-$1.50', 'neg'],
      ['Wins', '2', ''],
      ['Losses', '4', ''],
      ['Per trade', '-$0.25', 'neg'],
    ]);
    assert.equal(all.verdict, 'Winning 33.3% of decided trades, net -$1.50. The biggest drag is stop loss — 2 trades for -$5.00, 77% of all losses.');
    assert.equal(all.bold, 'stop loss');
    assert.deepEqual(all.win, [
      ['Won at settlement', '+$4.00', '1 trade · 50% of these', '50%', false],
      ['Take profit', '+$1.00', '1 trade · 50% of these', '50%', false],
    ]);
    assert.deepEqual(all.lose, [
      ['Stop loss', '-$5.00', '2 trades · 50% of these', '50%', true],
      ['Held too long', '-$1.00', '1 trade · 25% of these', '25%', true],
      ['<b>X</b>', '-$0.50', '1 trade · 25% of these', '25%', true],
    ]);
    assert.deepEqual(all.sport, [
      ['TENNIS', '1', '100%', '+$4.00', '100%'],
      ['NBA', '3', '33%', '-$1.50', '33%'],
      ['NHL', '2', '0%', '-$4.00', '0%'],
    ]);
    assert.deepEqual(all.chance, [
      ['Under 80%', '2', '0%', '-$1.50', '0%'],
      ['80–85%', '1', '100%', '+$4.00', '100%'],
      ['85–90%', '1', '0%', '-$2.00', '0%'],
      ['90–95%', '1', '100%', '+$1.00', '100%'],
      ['95%+', '1', '0%', '-$3.00', '0%'],
    ]);
    assert.equal(await page.$eval('#view-diagnosis .bar-col', (th) => Math.round(th.getBoundingClientRect().width)), 110);

    await pick(page, '1D');
    const day = await readView(page);
    assert.deepEqual(day.figures.map((f) => f[1]), ['50.0%', '-$1.00', '1', '1', '-$0.50']);
    assert.equal(day.verdict, 'Winning 50.0% of decided trades, net -$1.00. The biggest drag is stop loss — 1 trade for -$2.00, 100% of all losses.');
    assert.deepEqual(day.sport, [['NBA', '2', '50%', '-$1.00', '50%']]);
    assert.deepEqual(day.chance.map((r) => r[0]), ['85–90%', '90–95%']);
    assert.deepEqual(await texts(page, '#view-diagnosis .pill.active'), ['1D']);

    await pick(page, '3D');
    const three = await readView(page);
    assert.deepEqual(three.figures.map((f) => f[1]), ['33.3%', '-$4.00', '1', '2', '-$1.33']);
    assert.equal(three.verdict, 'Winning 33.3% of decided trades, net -$4.00. The biggest drag is stop loss — 2 trades for -$5.00, 100% of all losses.');

    await pick(page, '1W');
    const week = await readView(page);
    assert.deepEqual(week.figures.map((f) => f[1]), ['25.0%', '-$5.00', '1', '3', '-$1.25']);
    assert.equal(week.verdict, 'Winning 25.0% of decided trades, net -$5.00. The biggest drag is stop loss — 2 trades for -$5.00, 83% of all losses.');
    assert.deepEqual(week.lose.map((b) => b[0]), ['Stop loss', 'Held too long']);

    // Kept across a visit elsewhere; the Dashboard's range is its own.
    await page.click('#nav button[data-view="dashboard"]');
    assert.deepEqual(await texts(page, '#view-dashboard .pill.active'), ['All']);
    await page.click('#nav button[data-view="diagnosis"]');
    assert.deepEqual(await texts(page, '#view-diagnosis .pill.active'), ['1W']);
    assert.deepEqual(await page.evaluate(() => document.querySelectorAll('#view-diagnosis b b, #view-diagnosis .reason-head b').length), 0);
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('1D counts only the last 86,400 s, on either bot', async () => {
    const { context, page } = await openDiagnosis({ mode: 'live' });
    const liveAll = await readView(page);
    assert.deepEqual(liveAll.figures.map((f) => f[1]), ['50.0%', '+$1.00', '1', '1', '+$0.50']);
    await pick(page, '1D');
    const liveDay = await readView(page);
    assert.equal(liveDay.verdict, 'Every closed trade in this range was a winner, for +$2.00.');
    assert.deepEqual(liveDay.figures.map((f) => f[1]), ['100.0%', '+$2.00', '1', '0', '+$2.00']);
    assert.equal(liveDay.lose, 'Nothing in this range.');

    await page.click('#mode-switch button[data-mode="paper"]');
    await eventually(async () => (await storeState(page)).connected && (await storeState(page)).mode === 'paper', { what: 'the simulation bot' });
    await eventually(async () => (await readView(page)).figures[3][1] === '1', { what: 'the simulation bot\'s day' });
    const simDay = await readView(page);
    assert.deepEqual(simDay.figures.map((f) => f[1]), ['50.0%', '-$1.00', '1', '1', '-$0.50']);
    assert.deepEqual(await texts(page, '#view-diagnosis .pill.active'), ['1D'], 'the range stays across bots');
    await context.close();
  });

  it('with no trades: the empty verdict and "Nothing in this range." in the four other cards', async () => {
    const { context, page } = await openDiagnosis();
    await page.evaluate(async () => {
      const { store } = await import('./js/store.js');
      store.stop();
      while (store._flight) await store._flight.done;
      store.trades = [];
      store.emit();
    });
    const empty = await readView(page);
    assert.equal(empty.verdict, 'No closed trades in this range yet.');
    assert.deepEqual(empty.figures.map((f) => [f[1], f[2]]), [['0.0%', ''], ['+$0.00', 'muted'], ['0', ''], ['0', ''], ['+$0.00', 'muted']]);
    assert.deepEqual([empty.win, empty.lose, empty.sport, empty.chance], Array(4).fill('Nothing in this range.'));
    await context.close();
  });

  it('shows a reason code that holds markup as text, in the verdict too', async () => {
    const { context, page } = await openDiagnosis();
    await page.evaluate(async () => {
      const { store } = await import('./js/store.js');
      store.stop();
      while (store._flight) await store._flight.done;
      store.trades = [{ market_id: 'KX<i>Q</i>-1', close_reason: '<img src=x onerror="window.__ran=1">', pnl: -1, entry_price: 0.9, closed_ts: Date.now() / 1000 }];
      store.emit();
    });
    const view = await readView(page);
    assert.equal(view.bold, '<img src=x onerror="window.__ran=1">');
    assert.deepEqual(view.lose[0].slice(0, 2), ['<img src=x onerror="window.__ran=1">', '-$1.00']);
    assert.equal(view.sport[0][0], '<I>Q</I>');
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#view-diagnosis img, #view-diagnosis i').length, window.__ran ?? null]), [0, null]);
    await context.close();
  });
});
