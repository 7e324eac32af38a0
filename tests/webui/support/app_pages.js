// Opening the page the two ways a user meets it: a browser with saved
// settings (address, ports, token, selected bot), and the desktop window
// (the stand-in bridge). Both serve the page from the static server, as the
// window serves its built-in copy.

import { StandInBridge } from '../../fakes/bridge/stand_in.js';
import { newContext } from './browser.js';
import { eventually, storeState } from './page.js';

// Saved settings and stored values, written before the page's scripts run.
async function seedStorage(context, values) {
  await context.addInitScript((entries) => {
    if (!location.protocol.startsWith('http')) return; // about:blank has no storage
    if (sessionStorage.getItem('__seeded')) return; // a reload keeps what the page stored
    sessionStorage.setItem('__seeded', '1');
    for (const [key, value] of entries) localStorage.setItem(key, JSON.stringify(value));
  }, Object.entries(values));
}

async function installClock(page, clock) {
  if (!clock) return;
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
}

// A browser page with saved settings pointing at `sim` and `live` (anything
// with a port, e.g. stand-in fronts). Options: mode ("paper" or "live"),
// token, settings (more saved settings), stored (more mw. values), clock (the page's clock paused before
// load), viewport, contextOptions, setUp(context) (run before the page
// opens), connected (wait for the first poll).
export async function browserPage(browser, site, {
  sim, live, token, mode = 'paper', settings = {}, stored = {}, clock = false, viewport, contextOptions = {}, setUp, connected = true,
} = {}) {
  const context = await newContext(browser, { ...(viewport ? { viewport } : {}), ...contextOptions });
  if (setUp) await setUp(context);
  await seedStorage(context, {
    'mw.settings': { host: '127.0.0.1', simPort: sim.port, livePort: live.port, token, ...settings },
    'mw.tradingMode': mode,
    ...stored,
  });
  const page = await context.newPage();
  await installClock(page, clock);
  await page.goto(site.url);
  if (connected) await waitConnected(page);
  return { context, page };
}

// The page in the desktop window: the stand-in bridge (rules, driver; `before`
// gets the bridge to add handlers and transforms), stored values, setUp(context),
// the page's clock when asked.
export async function windowPage(browser, site, { rules = {}, driver = null, stored = {}, clock = false, before, setUp } = {}) {
  const context = await newContext(browser);
  if (setUp) await setUp(context);
  if (Object.keys(stored).length) await seedStorage(context, stored);
  const bridge = await StandInBridge.attach(context, { rules, driver });
  if (before) await before(bridge);
  const page = await context.newPage();
  await installClock(page, clock);
  await page.goto(site.url);
  return { context, bridge, page };
}

export function waitConnected(page, what = 'the first poll') {
  return eventually(async () => (await storeState(page)).connected, { what, timeout: 30000 });
}

// Sends the strategy picker away when it opens by itself (the bot waits for
// a strategy); it then stays shut until a bot has left the waiting state.
// Waits for the page to have connected and painted once, so that a sheet
// about to open is not missed. The sheet, the picker's flags and the store
// are read in one turn of the page: read apart, a sheet that opened between
// two reads would pass for one already sent away.
export async function dismissPicker(page) {
  const settled = () =>
    page.evaluate(async () => {
      const load = (file) => import(new URL(file, document.baseURI).href);
      const [{ store }, { pickerFlags }] = await Promise.all([load('js/store.js'), load('js/picker.js')]);
      let open = Boolean(document.getElementById('picker'));
      for (let el = document.getElementById('picker'); el; el = el.parentElement) {
        if (el.classList.contains('hidden')) open = false;
      }
      if (open && document.getElementById('picker-dismiss')) return 'open';
      if (!store.connected) return null;
      const flags = pickerFlags();
      const waiting = Boolean(store.status && store.status.awaiting_strategy);
      return !waiting || !flags.armed || flags.shown ? 'shut' : null;
    });
  const outcome = await eventually(settled, { what: 'the strategy picker to open or stay shut', timeout: 30000 });
  if (outcome === 'open') await page.click('#picker-dismiss');
}

// A get_endpoints reply for engines (or fronts) on these ports.
export function endpointsReply({ token, sim = null, live = null, server = null, dataDir = '/data' }) {
  const endpoint = (port) =>
    port ? { running: true, port, url: `http://127.0.0.1:${port}` } : { running: false, port: null, url: null };
  return { token, sim: endpoint(sim), live: endpoint(live), data_dir: dataDir, server };
}

// Text of every element matching `selector` in the page.
export function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((el) => el.textContent));
}
