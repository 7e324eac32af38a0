// The store's answers to what went wrong with the page's polls and actions,
// in chromium through the server's front to two real engines: a slow reply
// of the bot left behind never shows under the other; one refresh at a time
// however slow the bot; an action's failure stays in the banner while
// offline; an action stays on its bot across a switch; a stalled body ends.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { dismissPicker } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { seedState, startEnginePair } from './support/engines.js';
import { readRouteStandIns } from './support/route_stand_ins.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { eventually, isShown, runClockUntil, storeState, textOf, withModule } from './support/page.js';

const SIM_BALANCE = 4321.5;

let browser;
let exchange;
let bots;
let front;
let standIns;

before(async () => {
  exchange = await startFakeExchange();
  bots = await startEnginePair({ exchange, seed: (dataDir) => seedState(dataDir, 'sim', { balance: SIM_BALANCE }) });
  front = await startServerFront({ live: bots.live.port, paper: bots.sim.port });
  standIns = await readRouteStandIns(bots);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([front?.stop(), bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
});

// A page at the server link of `bot` ("paper" or "live"), front rules set first.
async function serverPage(bot, rules = {}, { clock = false } = {}) {
  await front.reset();
  await front.rules({ ...standIns, ...rules });
  const context = await newContext(browser);
  const page = await context.newPage();
  if (clock) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  await page.goto(`${front.url}/${bot}/ui/#token=${encodeURIComponent(bots.token)}`);
  await eventually(() => isShown(page, 'app'), { what: 'the application' });
  return { context, page };
}

const requestsTo = async (path) => (await front.requests()).filter((r) => r.path === path);

const store = (page, fn, ...args) => withModule(page, 'js/store.js', fn, ...args);

describe('a switch while the other bot is slow', () => {
  it('never shows the simulation bot\'s figures under LIVE', async () => {
    const { context, page } = await serverPage('paper');
    await eventually(async () => (await storeState(page)).connected, { what: 'the simulation bot' });
    await dismissPicker(page);
    assert.equal((await storeState(page)).status.balance, SIM_BALANCE);

    await front.rules({ ...standIns, '/paper/status': { delay: 1.5 } });
    await store(page, ({ store: s }) => {
      window.__seen = [];
      s.subscribe((x) => window.__seen.push([x.mode, x.status ? x.status.balance : null]));
      s.refresh();
    });
    await eventually(async () => (await requestsTo('/paper/status')).some((r) => r.ended === 0), {
      what: 'the slow /paper/status',
    });
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await requestsTo('/paper/status')).every((r) => r.ended !== 0), {
      what: 'the slow reply to end',
    });
    await eventually(async () => (await storeState(page)).connected, { what: 'the live bot' });
    // The slow reply has ended at the front; a refresh of the live bot after it
    // has been painted (anything of the slow one would have come before).
    await store(page, ({ store: s }) => s.refresh());

    const s = await storeState(page);
    assert.equal(s.mode, 'live');
    assert.notEqual(s.status.balance, SIM_BALANCE);
    const seen = await page.evaluate(() => window.__seen);
    assert.deepEqual(seen.filter(([mode, balance]) => mode === 'live' && balance === SIM_BALANCE), []);
    assert.equal(await textOf(page, 'mode-pill'), 'LIVE');
    const slow = (await requestsTo('/paper/status')).at(-1);
    assert.equal(slow.outcome, 'client closed', 'the refresh left behind was aborted');
    await context.close();
  });
});

describe('a bot whose /status answers only long after the page has given up', () => {
  it('sees one refresh at a time: a tick finding one running is skipped', async () => {
    // An hour of real time: on however loaded a machine, no reply comes while
    // the page's clock runs its 60 s (a 20 s delay could come first).
    const { context, page } = await serverPage('paper', { '/paper/status': { delay: 3600 } }, { clock: true });
    const inFlight = async () => (await requestsTo('/paper/status')).filter((r) => r.ended === 0).length;
    const pageRefreshing = () => withModule(page, 'js/store.js', ({ store }) => Boolean(store._flight));
    // Boot sends the first poll as it selects the bot, and starts the poll's
    // ticks once it has read the credential status: both at 0 s of the page's
    // clock, which moves only after them.
    const ticking = () => withModule(page, 'js/store.js', ({ store }) => store.timer !== null);
    await eventually(async () => (await inFlight()) === 1 && (await ticking()), { what: 'the poll to start' });
    for (let second = 1; second <= 60; second += 1) {
      await page.clock.runFor(1000);
      // An aborted request needs a moment of real time to reach the front, and
      // its end a moment to reach the page: the page and the front agree
      // before the clock moves on, so a loaded machine skips no tick.
      await eventually(async () => {
        const atFront = await inFlight();
        return atFront === 1 || (atFront === 0 && !(await pageRefreshing()));
      }, {
        timeout: 5000,
        what: `at most one /status in flight at ${second} s, the page and the front agreeing`,
      });
    }
    // Boot at 0 s; each refresh times out after 12 s; the ticks at 15, 30, 45, 60 s start the next.
    // The one sent at 60 s may still be on its way to the front on a loaded machine.
    await eventually(async () => (await requestsTo('/paper/status')).length >= 5, { what: 'the poll of the 60 s tick' });
    const polls = await requestsTo('/paper/status');
    assert.equal(polls.length, 5);
    assert.ok(polls.slice(0, -1).every((r) => r.outcome === 'client closed'));
    const s = await storeState(page);
    assert.deepEqual([s.connected, s.lastError, s.busy], [false, 'Request timed out', false]);
    await context.close();
  });
});

describe('an action failing while offline', () => {
  it('stays in the banner through the next polls', async () => {
    const { context, page } = await serverPage('paper', {
      '/paper/status': { reply: { status: 502, body_text: '<html>Bad Gateway</html>' } },
      '/paper/pause': { reply: { status: 500, body: { detail: 'Pause failed: the engine is busy' } } },
    });
    await eventually(async () => (await storeState(page)).lastError !== null, { what: 'the first failed poll' });
    assert.equal(await isShown(page, 'err-banner'), false, 'a poll error stays out of the banner while offline');
    assert.equal(await textOf(page, 'conn-text'), 'Simulation bot offline · on your server');

    const failure = await store(page, ({ store: s }) => s.pause().then(() => null, (e) => e.message));
    assert.equal(failure, 'HTTP 500 — Pause failed: the engine is busy');
    for (let i = 0; i < 2; i += 1) await store(page, ({ store: s }) => s.refresh());
    const s = await storeState(page);
    assert.deepEqual([s.connected, s.lastError, s.lastErrorFromPoll], [false, 'HTTP 500 — Pause failed: the engine is busy', false]);
    assert.equal(await isShown(page, 'err-banner'), true);
    assert.equal(await textOf(page, 'err-text'), 'HTTP 500 — Pause failed: the engine is busy');

    await page.click('#err-dismiss');
    assert.equal(await isShown(page, 'err-banner'), false);
    await context.close();
  });
});

describe('an action sent before a switch', () => {
  it('"Harvest (sell all)" sells the bot it was sent to, and refreshes no bot left behind', async () => {
    const { context, page } = await serverPage('live', {
      // A stored key: no credentials sheet covers the live bot's page.
      '/live/credentials': { reply: { status: 200, body: { configured: true, backend: 'file', api_key_id_masked: 'abcd…wxyz' } } },
      '/live/pause': { delay: 1 },
      '/live/positions/close-all': { reply: { status: 200, body: { closed_count: 0, failed_count: 0 } } },
      '/paper/positions/close-all': { reply: { status: 200, body: { closed_count: 0, failed_count: 0 } } },
    });
    await eventually(async () => (await storeState(page)).connected, { what: 'the live bot' });
    await dismissPicker(page);
    await store(page, ({ store: s }) => {
      window.__harvest = s.harvest().then((r) => r, (e) => ({ error: e.message }));
    });
    await eventually(async () => (await requestsTo('/live/pause')).length === 1, { what: 'the pause' });
    await page.click('#mode-switch button[data-mode="paper"]');
    const reply = await page.evaluate(() => window.__harvest);
    assert.deepEqual(reply, { closed_count: 0, failed_count: 0 });

    const closeAll = await requestsTo('/live/positions/close-all');
    assert.equal(closeAll.length, 1);
    assert.equal((await requestsTo('/paper/positions/close-all')).length, 0);
    // The action's promise settles after its own refresh: anything it sent has reached the front.
    const lateLive = (await requestsTo('/live/status')).filter((r) => r.arrived > closeAll[0].arrived);
    assert.deepEqual(lateLive, [], 'no refresh of the live bot after the switch');
    const s = await storeState(page);
    assert.deepEqual([s.mode, s.busy], ['paper', false]);
    await context.close();
  });
});

describe('a reply whose body stalls after its head', () => {
  it('ends the action and the poll at the time-out instead of holding them', async () => {
    const { context, page } = await serverPage(
      'paper',
      { '/paper/status': { stall: true }, '/paper/resume': { stall: true } },
      { clock: true },
    );
    await eventually(async () => (await requestsTo('/paper/status')).length === 1, { what: 'the first poll' });
    await store(page, ({ store: s }) => {
      window.__resume = s.resume().then(() => 'resumed', (e) => e.message);
    });
    await eventually(async () => (await storeState(page)).busy, { what: 'the action to run' });
    await page.clock.runFor(12000);
    await eventually(() => page.evaluate(() => window.__resume), { what: 'the action to end' });
    assert.equal(await page.evaluate(() => window.__resume), 'Request timed out');
    let s = await storeState(page);
    assert.deepEqual([s.busy, s.lastError, s.lastErrorFromPoll], [false, 'Request timed out', false]);
    assert.equal(await isShown(page, 'err-banner'), true);

    // The next tick sends the next poll (the stalled one has timed out: a
    // tick finding its end not yet handled skips).
    await runClockUntil(page, async () => (await requestsTo('/paper/status')).length >= 2, {
      step: 5000,
      settle: false, // every poll stalls
      what: 'the next poll',
    });
    s = await storeState(page);
    assert.equal(s.connected, false);
    await context.close();
  });
});
