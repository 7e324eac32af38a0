// The Logs view through 1,200 polls (an hour at its 3 s poll), compressed
// with the browser's clock: the page's timers run on a paused clock that the
// script moves 3 s per poll, while the engine's log file (400 lines at the
// start) grows by 30 lines per poll, ten a second of the page's time. Each
// poll is a real read of the engine (or its test front) over loopback.
// After polls 100 and 1,200: the JS heap after a forced collection, the DOM
// nodes (with the log block emptied by a filter that keeps nothing, so the
// count does not depend on the mix of coloured lines) and the event
// listeners. Then, on a page with the real clock, one filter keystroke's
// repaint of 400 lines (the input event's handler and the layout it
// forces), timed 60 times.
//
// Targets: heap growth under 1 MB, nodes and listeners flat; the keystroke
// under 10 ms (median).
//
//   node bench/webui/logs_memory.js       (after a build)

import { appendFileSync } from 'node:fs';

import { browserPage } from '../../tests/webui/support/app_pages.js';
import { launchBrowser } from '../../tests/webui/support/browser.js';
import { median, startSeededBot } from './seeded_bot.js';

const POLL_MS = 3000;
const LINES_PER_POLL = 30; // ten a second
const START_LINES = 400;
const CHECKPOINTS = [100, 1200];
const HEAP_GROWTH_LIMIT = 1024 * 1024;
const KEYSTROKE_LIMIT_MS = 10;
const KEYSTROKES = 60;
const NOTHING = '\u0001'; // a filter no log line contains

const TEMPLATES = [
  (n) => `12:00:00 [INFO] [signal] NBA KXNBAGAME-26MAR14LALBOS-LAL edge 4.1% · line ${n}`,
  (n) => `12:00:01 [INFO] BUY 10 KXNBAGAME-26MAR14LALBOS-LAL @ 0.55 · line ${n}`,
  (n) => `12:00:02 [INFO] scan: 1,500 markets, 24 live games, 3 candidates · line ${n}`,
  (n) => `12:00:03 [WARNING] price of KXNHLGAME-26MAR14BOSNYR-BOS is 130 s old · line ${n}`,
  (n) => `12:00:04 [INFO] CLOSED YES Boston Bruins vs New York Rangers @ 62.00% | P&L $+0.70 reason=TP · line ${n}`,
  (n) => `12:00:05 [ERROR] order refused: HTTP 429 too many requests · line ${n}`,
];

let written = 0;
function grow(file, count) {
  const lines = [];
  for (let i = 0; i < count; i += 1) {
    written += 1;
    lines.push(TEMPLATES[written % TEMPLATES.length](written));
  }
  appendFileSync(file, `${lines.join('\n')}\n`);
}

function lineShown(page, n) {
  return page.waitForFunction((text) => document.getElementById('logs-block').textContent.includes(text), `line ${n}`, {
    polling: 20,
    timeout: 20000,
  });
}

async function setFilter(page, text) {
  await page.$eval('#logs-filter', (box, value) => {
    box.value = value;
    box.dispatchEvent(new Event('input'));
  }, text);
}

// With no read or refresh in flight: heap after collection, nodes with the
// block emptied, listeners.
async function measure(page, cdp) {
  await page.evaluate(async () => {
    const { store } = await import('./js/store.js');
    while (store._flight) await store._flight.done;
  });
  await setFilter(page, NOTHING);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
  await setFilter(page, '');
  return { heap: usedSize, nodes, listeners: jsEventListeners };
}

async function pollHour(browser, bot) {
  const { context, page } = await browserPage(browser, bot.site, {
    sim: bot.front, live: bot.front, token: bot.engine.token, clock: true,
  });
  const cdp = await context.newCDPSession(page);
  grow(bot.engine.logPath, START_LINES);
  await page.click('#nav button[data-view="logs"]');
  await lineShown(page, written);
  const results = [];
  const started = Date.now();
  for (let poll = 1; poll <= CHECKPOINTS[CHECKPOINTS.length - 1]; poll += 1) {
    grow(bot.engine.logPath, LINES_PER_POLL);
    await page.clock.runFor(POLL_MS);
    await lineShown(page, written);
    if (CHECKPOINTS.includes(poll)) results.push({ at: poll, ...(await measure(page, cdp)) });
  }
  const seconds = (Date.now() - started) / 1000;
  const shown = await page.$eval('#logs-block', (el) => el.textContent.split('\n').length);
  await context.close();
  return { results, seconds, shown };
}

async function keystrokes(browser, bot) {
  const { context, page } = await browserPage(browser, bot.site, { sim: bot.front, live: bot.front, token: bot.engine.token });
  await page.click('#nav button[data-view="logs"]');
  await lineShown(page, written);
  await page.click('#logs-pause'); // no read lands while timing
  const times = await page.evaluate((count) => {
    const box = document.getElementById('logs-filter');
    const block = document.getElementById('logs-block');
    const out = [];
    for (let i = 0; i < count; i += 1) {
      box.value = i % 2 ? ' ' : ''; // both keep all 400 lines (the engine's own lines too)
      const t0 = performance.now();
      box.dispatchEvent(new Event('input'));
      void block.scrollHeight; // the layout the repaint needs
      out.push(performance.now() - t0);
    }
    return { out, lines: block.textContent.split('\n').length };
  }, KEYSTROKES);
  await context.close();
  return times;
}

async function main() {
  const bot = await startSeededBot();
  const browser = await launchBrowser({ browserUi: true });
  try {
    const { results, seconds, shown } = await pollHour(browser, bot);
    for (const r of results) {
      console.log(`poll ${r.at}: heap ${(r.heap / 1024).toFixed(0)} KiB, DOM nodes ${r.nodes}, listeners ${r.listeners}`);
    }
    const [first, last] = results;
    const growth = last.heap - first.heap;
    const sign = (n) => `${n >= 0 ? '+' : ''}${n}`;
    const memoryOk = growth < HEAP_GROWTH_LIMIT && last.nodes <= first.nodes && last.listeners <= first.listeners;
    console.log(
      `1200 polls (an hour of the page's clock, ${written} lines written, ${shown} shown) in ${seconds.toFixed(0)} s: ` +
        `heap growth ${(growth / 1024).toFixed(0)} KiB (limit 1024), nodes ${sign(last.nodes - first.nodes)}, ` +
        `listeners ${sign(last.listeners - first.listeners)} ${memoryOk ? 'OK' : 'OVER'}`,
    );

    const { out, lines } = await keystrokes(browser, bot);
    const keyMedian = median(out);
    const keyOk = keyMedian < KEYSTROKE_LIMIT_MS;
    console.log(
      `filter keystroke repainting ${lines} lines, ${out.length} times: median ${keyMedian.toFixed(2)} ms, ` +
        `max ${Math.max(...out).toFixed(2)} ms (target under ${KEYSTROKE_LIMIT_MS}) ${keyOk ? 'OK' : 'OVER'}`,
    );
    const standIns = [...bot.front.stoodIn];
    if (standIns.length) console.log(`(routes the engine does not serve yet, answered by the test front: ${standIns.join(', ')})`);
    process.exitCode = memoryOk && keyOk ? 0 : 1;
  } finally {
    await browser.close();
    await bot.stop();
  }
}

await main();
