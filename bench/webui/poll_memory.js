// The Dashboard through 720 polls (an hour at the default 5 s), compressed:
// the stored refreshSeconds is 0.2, so the hour of polls runs in minutes.
// After polls 60 and 720: the JS heap after a forced collection, the DOM
// nodes and the event listeners of the page. Targets: heap growth under
// 1 MB, nodes and listeners flat.
//
//   node bench/webui/poll_memory.js       (after a build)

import { browserPage } from '../../tests/webui/support/app_pages.js';
import { launchBrowser } from '../../tests/webui/support/browser.js';
import { startSeededBot } from './seeded_bot.js';

const REFRESH_SECONDS = 0.2;
const CHECKPOINTS = [60, 720];
const HEAP_GROWTH_LIMIT = 1024 * 1024;

async function polls(page) {
  return page.evaluate(() => window.__polls);
}

// Between polls: the poll stopped and its last refresh ended (a request in
// flight holds listeners on its abort signals), measured, started again.
async function measureBetweenPolls(page, cdp) {
  await page.evaluate(async () => {
    const { store } = await import('./js/store.js');
    store.stop();
    while (store._flight) await store._flight.done;
  });
  const figures = await measure(cdp);
  await page.evaluate(async () => {
    const { store } = await import('./js/store.js');
    store.start();
  });
  return figures;
}

async function measure(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
  return { heap: usedSize, nodes, listeners: jsEventListeners };
}

async function main() {
  const bot = await startSeededBot();
  const browser = await launchBrowser({ browserUi: true });
  try {
    const { context, page } = await browserPage(browser, bot.site, {
      sim: bot.front,
      live: bot.front,
      token: bot.engine.token,
      settings: { refreshSeconds: REFRESH_SECONDS },
    });
    // Counts the polls that reached the page (each ends with one notification of the store).
    await page.evaluate(async () => {
      const { store } = await import('./js/store.js');
      window.__polls = 0;
      const refresh = store._runRefresh.bind(store);
      store._runRefresh = (...args) => refresh(...args).finally(() => {
        window.__polls += 1;
      });
    });
    const cdp = await context.newCDPSession(page);
    const started = Date.now();
    const results = [];
    for (const target of CHECKPOINTS) {
      while ((await polls(page)) < target) await new Promise((r) => setTimeout(r, 100));
      results.push({ at: target, ...(await measureBetweenPolls(page, cdp)) });
    }
    const seconds = (Date.now() - started) / 1000;
    const [first, last] = results;
    for (const r of results) {
      console.log(
        `poll ${r.at}: heap ${(r.heap / 1024).toFixed(0)} KiB, DOM nodes ${r.nodes}, listeners ${r.listeners}`,
      );
    }
    const growth = last.heap - first.heap;
    const ok = growth < HEAP_GROWTH_LIMIT && last.nodes <= first.nodes && last.listeners <= first.listeners;
    console.log(
      `720 polls at refreshSeconds ${REFRESH_SECONDS} in ${seconds.toFixed(0)} s: heap growth ${(growth / 1024).toFixed(0)} KiB ` +
        `(limit 1024), nodes ${last.nodes - first.nodes >= 0 ? '+' : ''}${last.nodes - first.nodes}, ` +
        `listeners ${last.listeners - first.listeners >= 0 ? '+' : ''}${last.listeners - first.listeners} ${ok ? 'OK' : 'OVER'}`,
    );
    const standIns = [...bot.front.stoodIn];
    if (standIns.length) console.log(`(routes the engine does not serve yet, answered by the test front: ${standIns.join(', ')})`);
    await context.close();
    process.exitCode = ok ? 0 : 1;
  } finally {
    await browser.close();
    await bot.stop();
  }
}

await main();
