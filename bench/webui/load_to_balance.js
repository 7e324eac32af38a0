// Time from navigation start to the engine's balance in the Dashboard's
// Balance card: 20 fresh loads (a new profile each) in a browser with saved
// settings, and 20 on the window's path (the desktop bridge reports the
// engine, the splash walks to "connect"). The engine holds 500 closed trades
// and 20 open positions. Target: median under 300 ms.
//
//   node bench/webui/load_to_balance.js       (after a build)

import { money } from '../../webui/js/format.js';
import { browserPage, endpointsReply, windowPage } from '../../tests/webui/support/app_pages.js';
import { launchBrowser } from '../../tests/webui/support/browser.js';
import { BALANCE, median, startSeededBot } from './seeded_bot.js';

const LOADS = 20;
const TARGET_MS = 300;

// Records performance.now() (ms since navigation start) when the Balance
// card first shows `text`.
function watchBalance(context, text) {
  return context.addInitScript((expected) => {
    const check = () => {
      const value = document.querySelector('#view-dashboard .stat .stat-value');
      if (value && value.textContent === expected && window.__balanceAt === undefined) {
        window.__balanceAt = performance.now();
      }
    };
    new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true });
  }, text);
}

async function timeLoad(open) {
  const { context, page } = await open();
  await page.waitForFunction(() => window.__balanceAt !== undefined, null, { timeout: 30000 });
  const ms = await page.evaluate(() => window.__balanceAt);
  await context.close();
  return ms;
}

async function main() {
  const bot = await startSeededBot();
  const browser = await launchBrowser({ browserUi: true });
  const setUp = (context) => watchBalance(context, money(BALANCE));
  const paths = {
    'browser, saved settings': () =>
      browserPage(browser, bot.site, { sim: bot.front, live: bot.front, token: bot.engine.token, connected: false, setUp }),
    'window (desktop bridge)': () =>
      windowPage(browser, bot.site, {
        rules: { get_endpoints: { reply: endpointsReply({ token: bot.engine.token, sim: bot.front.port }) } },
        setUp,
      }),
  };
  let ok = true;
  try {
    for (const [label, open] of Object.entries(paths)) {
      const times = [];
      for (let i = 0; i < LOADS; i += 1) times.push(await timeLoad(open));
      const m = median(times);
      ok = ok && m < TARGET_MS;
      console.log(
        `${label}: median ${m.toFixed(0)} ms, min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)} ` +
          `over ${LOADS} fresh loads (target < ${TARGET_MS} ms) ${m < TARGET_MS ? 'OK' : 'OVER'}`,
      );
    }
    const standIns = [...bot.front.stoodIn];
    if (standIns.length) console.log(`(routes the engine does not serve yet, answered by the test front: ${standIns.join(', ')})`);
  } finally {
    await browser.close();
    await bot.stop();
  }
  process.exitCode = ok ? 0 : 1;
}

await main();
