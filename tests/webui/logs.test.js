// The Logs view in chromium against real engines and their real log files
// (paper-bot.log, bot.log, with seeded lines before the engine's own): the
// card, the colouring, the filter, Pause and Clear, a missing log file,
// leaving and coming back, and a switch of bots while a read is delayed.
// The view's 3 s poll runs on the page's clock.

import assert from 'node:assert/strict';
import { appendFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { browserPage, dismissPicker } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { MODE_FILES, engineFolders, seedState, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, requestsOut, runClockUntil, storeState, textOf } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const MARKUP = '<img src=x onerror="window.__ran=1">';
const SIM_LINES = [
  '09:00:00 [INFO] [signal] NBA LAL edge 4.1%',
  '09:00:01 [INFO] BUY 10 KXNBAGAME-26MAR14LALBOS-LAL @ 0.55',
  '09:00:02 [ERROR] buy order refused by the exchange',
  '09:00:03 [INFO] Buyback window opens',
  '09:00:04 [WARNING] price of KXNHLGAME-26MAR14BOSNYR-BOS is stale',
  '09:00:05 [INFO] closed TP at 0.62',
  '09:00:06 [INFO] closed tp by hand',
  `09:00:07 [INFO] question ${MARKUP} seen`,
  '09:00:08 [INFO] SIM-ONLY marker line',
];
const LIVE_LINES = ['10:00:00 [INFO] LIVE-ONLY marker line', '10:00:01 [INFO] reason=SETTLE_WIN pnl +1.20'];

let browser;
let exchange;
let site;
let bots;
let simFront;
let liveFront;

before(async () => {
  exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  seedState(dataDir, 'sim', { balance: 100 });
  seedState(dataDir, 'live', { balance: 80 });
  writeFileSync(path.join(dataDir, MODE_FILES.sim.log), `${SIM_LINES.join('\n')}\n\n   \n`);
  writeFileSync(path.join(dataDir, MODE_FILES.live.log), `${LIVE_LINES.join('\n')}\n`);
  const [sim, live] = await Promise.all([
    startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false }),
    startEngine({ mode: 'live', home, dataDir, exchange, pickStrategy: false }),
  ]);
  bots = { sim, live, token: sim.token, dataDir };
  [simFront, liveFront] = await Promise.all([startStandInFront(sim), startStandInFront(live)]);
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), simFront?.stop(), liveFront?.stop()]);
  await Promise.all([bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
});

// The page on the simulation bot, its clock paused, on the Logs view (the
// engines wait for a strategy, a first run: the picker is sent away first).
async function openLogs({ sim = simFront, live = liveFront, mode = 'paper' } = {}) {
  const { context, page } = await browserPage(browser, site, { sim, live, token: bots.token, mode, clock: true });
  await dismissPicker(page);
  await page.click('#nav button[data-view="logs"]');
  return { context, page };
}

const block = (page) => page.textContent('#logs-block');
const blockLines = async (page) => (await block(page)).split('\n');
const logReads = (front) => front.requests().filter((r) => r.path === '/logs');

// Lines of the block with their colour classes: [text, class or ''].
function colouredLines(page) {
  return page.evaluate(() => {
    const decode = document.createElement('textarea');
    return document.getElementById('logs-block').innerHTML.split('\n').map((chunk) => {
      const span = /^<span class="([^"]*)">([\s\S]*)<\/span>$/.exec(chunk);
      decode.innerHTML = span ? span[2] : chunk;
      return [decode.value, span ? span[1] : ''];
    });
  });
}

async function waitForLine(page, text, what = `the line "${text}"`) {
  await eventually(async () => (await block(page)).includes(text), { what });
}

// Runs the poll's 3 s ticks until the line shows: a tick that finds a read
// still out skips (one read at a time).
function pollForLine(page, text, what = `the line "${text}"`) {
  return runClockUntil(page, async () => (await block(page)).includes(text), { step: 3000, what });
}

describe('Logs', () => {
  it('builds the card once and shows the log file\'s lines escaped and coloured, with the meta line', async () => {
    const { context, page } = await openLogs();
    await waitForLine(page, 'SIM-ONLY marker line');
    assert.equal(await textOf(page, 'view-title'), 'Logs');
    const card = await page.evaluate(() => {
      const filter = document.getElementById('logs-filter');
      const pre = document.getElementById('logs-block');
      const style = getComputedStyle(pre);
      return {
        placeholder: filter.placeholder,
        filterWidth: getComputedStyle(filter).maxWidth,
        pills: [...document.querySelectorAll('#view-logs .pill')].map((p) => [p.textContent, p.classList.contains('active')]),
        tag: pre.tagName,
        font: [style.fontSize, style.lineHeight, style.whiteSpace],
        height: document.querySelector('#view-logs .logs-card').getBoundingClientRect().height,
        window: innerHeight,
      };
    });
    assert.deepEqual(
      { ...card, height: undefined, window: undefined },
      {
        placeholder: 'Filter…',
        filterWidth: '280px',
        pills: [['Auto-scroll', true], ['Pause', false], ['Clear', false]],
        tag: 'PRE',
        font: ['11.5px', '17.25px', 'pre-wrap'],
        height: undefined,
        window: undefined,
      },
    );
    assert.equal(Math.round(card.height), card.window - 150);

    const lines = await colouredLines(page);
    const seeded = lines.filter(([text]) => text.startsWith('09:00:'));
    assert.deepEqual(seeded, [
      [SIM_LINES[0], 'accent'],
      [SIM_LINES[1], 'accent'],
      [SIM_LINES[2], 'neg'],
      [SIM_LINES[3], ''],
      [SIM_LINES[4], 'amber'],
      [SIM_LINES[5], 'pos'],
      [SIM_LINES[6], ''],
      [SIM_LINES[7], ''],
      [SIM_LINES[8], ''],
    ]);
    assert.equal(lines.some(([text]) => text.trim() === ''), false, 'blank lines are dropped');
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#logs-block img').length, window.__ran ?? null]), [0, null]);
    assert.equal(await textOf(page, 'logs-meta'), `${(await blockLines(page)).length} lines · 0 MB on disk`);
    const scrolled = await page.$eval('#logs-block', (el) => el.scrollHeight - el.clientHeight - el.scrollTop);
    assert.ok(scrolled <= 1, 'auto-scroll keeps the end in view');
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('follows the file as it grows, every 3 s', async () => {
    const { context, page } = await openLogs();
    await waitForLine(page, 'SIM-ONLY marker line');
    simFront.clearRequests();
    appendFileSync(bots.sim.logPath, '09:10:00 [INFO] SELL 10 KXNBAGAME-26MAR14LALBOS-LAL @ 0.61\n');
    await page.clock.runFor(2900);
    assert.equal(logReads(simFront).length, 0);
    await page.clock.runFor(100);
    await waitForLine(page, 'SELL 10 KXNBAGAME', 'the appended line');
    assert.deepEqual(logReads(simFront).map((r) => r.query), [{ lines: '400' }]);
    await context.close();
  });

  it('filters "buy" in any case, pauses its reads, and Clear empties it until the next poll', async () => {
    const { context, page } = await openLogs();
    await waitForLine(page, 'SIM-ONLY marker line');
    await page.fill('#logs-filter', '  bUy ');
    const kept = await blockLines(page);
    assert.ok(kept.every((line) => /buy/i.test(line)), kept.join('\n'));
    assert.deepEqual(kept.filter((line) => line.startsWith('09:00:')), [SIM_LINES[1], SIM_LINES[2], SIM_LINES[3]]);
    assert.equal(await textOf(page, 'logs-meta'), `${kept.length} lines · 0 MB on disk`);
    await page.fill('#logs-filter', '');

    await page.click('#logs-pause');
    assert.equal(await page.$eval('#logs-pause', (b) => b.classList.contains('active')), true);
    simFront.clearRequests();
    appendFileSync(bots.sim.logPath, '09:20:00 [INFO] written while paused\n');
    await page.clock.runFor(9000);
    assert.deepEqual(logReads(simFront), [], 'no read while paused');
    assert.equal((await block(page)).includes('written while paused'), false);
    await page.click('#logs-pause');
    await pollForLine(page, 'written while paused', 'the line after the pause');

    await page.click('#logs-clear');
    assert.equal(await block(page), '');
    assert.equal(await textOf(page, 'logs-meta'), '0 lines · 0 MB on disk');
    await pollForLine(page, 'SIM-ONLY marker line', 'the lines again at the next poll');
    await context.close();
  });

  it('turning auto-scroll off keeps the reader\'s place; on again, it jumps to the end', async () => {
    const { context, page } = await openLogs({});
    await waitForLine(page, 'SIM-ONLY marker line');
    await page.setViewportSize({ width: 1280, height: 300 });
    await page.click('#logs-autoscroll');
    assert.equal(await page.$eval('#logs-autoscroll', (b) => b.classList.contains('active')), false);
    await page.$eval('#logs-block', (el) => { el.scrollTop = 0; });
    await page.clock.runFor(3000);
    appendFileSync(bots.sim.logPath, '09:30:00 [INFO] one more line\n');
    await pollForLine(page, 'one more line');
    assert.equal(await page.$eval('#logs-block', (el) => el.scrollTop), 0);
    await page.click('#logs-autoscroll');
    assert.ok(await page.$eval('#logs-block', (el) => el.scrollHeight - el.clientHeight - el.scrollTop <= 1));
    await context.close();
  });

  it('leaving stops the poll; coming back shows the last lines at once, then reads', async () => {
    const { context, page } = await openLogs();
    await waitForLine(page, 'SIM-ONLY marker line');
    await page.click('#nav button[data-view="dashboard"]');
    simFront.clearRequests();
    await page.clock.runFor(12000);
    assert.deepEqual(logReads(simFront), [], 'no read while away');
    const release = simFront.hold('GET /logs');
    await page.click('#nav button[data-view="logs"]');
    assert.ok((await block(page)).includes('SIM-ONLY marker line'), 'the last lines at once');
    await eventually(async () => logReads(simFront).length === 1, { what: 'the read on return' });
    release();
    await context.close();
  });

  it('sends one read at a time: a slow engine gets no second read while the first is out', async () => {
    const { context, page } = await openLogs();
    await waitForLine(page, 'SIM-ONLY marker line');
    const release = simFront.hold('GET /logs');
    simFront.clearRequests();
    await page.clock.runFor(3000);
    await eventually(async () => logReads(simFront).length === 1, { what: 'the slow read' });
    await page.clock.runFor(15000); // five more ticks, within the read's 20 s
    assert.equal(logReads(simFront).length, 1);
    appendFileSync(bots.sim.logPath, '09:40:00 [INFO] after the slow read\n');
    release();
    await waitForLine(page, 'after the slow read', 'the slow read\'s lines');
    await page.clock.runFor(3000);
    await eventually(async () => logReads(simFront).length === 2, { what: 'the next read' });
    await context.close();
  });

  it('says where the missing log file should be', async () => {
    const { home, dataDir } = engineFolders();
    seedState(dataDir, 'sim', { balance: 10 });
    const engine = await startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false, logFile: path.join(home, 'elsewhere.log') });
    const front = await startStandInFront(engine);
    try {
      const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: engine.token, clock: true });
      await dismissPicker(page);
      await page.click('#nav button[data-view="logs"]');
      const expected = `No log file at ${path.join(dataDir, MODE_FILES.sim.log)}. The bot writes one when it's started through its run script.`;
      await eventually(async () => (await block(page)) === expected, { what: 'the missing-file text' });
      assert.equal(await page.$eval('#logs-block > span', (el) => el.className), 'muted');
      assert.equal(await textOf(page, 'logs-meta'), '');
      await context.close();
    } finally {
      await front.stop();
      await engine.stop();
    }
  });

  it('after a switch of bots shows neither the late lines of the other bot nor its kept ones', async () => {
    const { context, page } = await openLogs();
    await waitForLine(page, 'SIM-ONLY marker line');
    // Past start-up's 4 s grace for saved settings while connected (a switch
    // leaves the page unconnected until the other bot's first poll).
    await page.clock.runFor(4000);

    // A read of the simulation bot that is still out when the user switches.
    // (A read sent before the hold may still be out: its tick's successors
    // skip until it ends, so the clock runs on until one is held.)
    const releaseSim = simFront.hold('GET /logs');
    await runClockUntil(page, () => simFront.waiting('GET /logs') > 0, { step: 3000, what: 'the delayed read' });
    const releaseLive = liveFront.hold('GET /logs');
    await page.click('#mode-switch button[data-mode="live"]');
    assert.equal((await storeState(page)).mode, 'live');
    assert.equal(await block(page), 'Loading…', 'the simulation bot\'s kept lines are not shown under the live bot');
    assert.equal(await textOf(page, 'logs-meta'), '');
    releaseSim();
    // The late reply has reached the page once the live bot's held reads are all it waits for.
    await eventually(async () => (await requestsOut(page)) === liveFront.waiting('GET /logs'), { what: 'the late reply' });
    await page.clock.runFor(3000);
    assert.equal(await block(page), 'Loading…', 'nor its late reply');
    releaseLive();
    await waitForLine(page, 'LIVE-ONLY marker line');
    assert.equal((await block(page)).includes('SIM-ONLY'), false);
    assert.deepEqual((await colouredLines(page)).find(([text]) => text === LIVE_LINES[1]), [LIVE_LINES[1], 'pos']);

    // And back: the live lines go at once.
    const holdSim = simFront.hold('GET /logs');
    await page.click('#mode-switch button[data-mode="paper"]');
    assert.equal(await block(page), 'Loading…');
    holdSim();
    await waitForLine(page, 'SIM-ONLY marker line');
    assert.equal((await block(page)).includes('LIVE-ONLY'), false);
    await context.close();
  });
});
