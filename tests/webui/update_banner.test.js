// The update banner in chromium: the desktop window through the stand-in
// bridge (scripted check_update / install_update, progress events sent by
// the test) against a real simulation engine, the page's clock driving the
// checks; and a plain browser, where nothing of it runs.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { browserPage, dismissPicker, endpointsReply, texts, waitConnected, windowPage } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { advance, eventually, isShown, runClockUntil, storeState, textOf, withModule } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const FIRST_CHECK_MS = 30000;
const SIX_HOURS_MS = 6 * 60 * 60 * 1000;

const release = (version, notes = '') => ({ version, current_version: '0.1.11', notes, date: '2026-12-01T10:00:00Z' });

let browser;
let exchange;
let site;
let sim;
let front;

before(async () => {
  exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  sim = await startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false });
  front = await startStandInFront(sim);
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), front?.stop()]);
  await Promise.all([sim?.stop(), exchange?.stop()]);
});

// The window, connected to the engine (through `engine`, a stand-in front),
// the page's clock paused at load.
async function openWindow({ rules = {}, engine = front, before: prepare } = {}) {
  const opened = await windowPage(browser, site, {
    rules: { get_endpoints: { reply: endpointsReply({ token: sim.token, sim: engine.port }) }, ...rules },
    clock: true,
    before: prepare,
  });
  await waitConnected(opened.page);
  const loadedAt = await opened.page.evaluate(() => Date.now());
  return { ...opened, loadedAt };
}

const checks = async (bridge, page) => (await bridge.calls(page)).filter((c) => c.cmd === 'check_update');
const installs = async (bridge, page) => (await bridge.calls(page)).filter((c) => c.cmd === 'install_update');

const pending = (page) => withModule(page, 'js/updates.js', (m) => m.pendingUpdate());

function banner(page) {
  return page.evaluate(() => {
    const host = document.getElementById('update-banner');
    return {
      shown: !host.classList.contains('hidden'),
      offer: host.querySelector('.update-offer')?.textContent ?? null,
      bold: host.querySelector('.update-offer b')?.textContent ?? null,
      buttons: [...host.querySelectorAll('#update-actions button')].map((b) => [b.textContent, b.className]),
      text: document.getElementById('update-text')?.textContent ?? null,
      fill: document.getElementById('update-bar-fill')?.style.width ?? null,
      empty: host.childElementCount === 0,
    };
  });
}

async function clickBannerButton(page, label) {
  await page.locator('#update-actions button', { hasText: label }).click();
}

function pollsSettled(page) {
  return eventually(async () => withModule(page, 'js/store.js', ({ store }) => store._flight === null), {
    what: 'the running poll to end',
  });
}

// Moves the page's clock to `at` (page milliseconds): a jump to just before
// it, then a run through it, so that the checks fire at their own times.
async function clockTo(page, at) {
  await pollsSettled(page); // a poll in flight would see its time-out fire in the jump
  const now = await page.evaluate(() => Date.now());
  const gap = at - now;
  if (gap > 2000) await page.clock.fastForward(gap - 2000);
  await page.clock.runFor(Math.min(gap, 2000) + 10);
}

// Runs the page's clock through the first check (`ms` more of it). The engine
// waits for a strategy, as on a first run: its picker is sent away.
async function firstCheck(page, ms = FIRST_CHECK_MS) {
  await advance(page, ms);
  await dismissPicker(page);
}

async function offerShown(page, version) {
  await eventually(async () => (await banner(page)).bold === `Version ${version} is available.`, { what: `the offer of ${version}` });
}

describe('in a plain browser', () => {
  it('sets no timer and makes no subscription; pendingUpdate stays null', async () => {
    const { context, page } = await browserPage(browser, site, { sim: front, live: front, token: sim.token, clock: true });
    // A bridge appearing after start-up would receive any check a timer made.
    await page.evaluate(() => {
      window.__bridgeCalls = [];
      window.marrowind = {
        core: { invoke: (cmd) => (window.__bridgeCalls.push(cmd), Promise.resolve(null)) },
        event: { listen: (name) => (window.__bridgeCalls.push(`listen ${name}`), Promise.resolve(() => {})) },
      };
    });
    const loadedAt = await page.evaluate(() => Date.now());
    await clockTo(page, loadedAt + FIRST_CHECK_MS);
    await clockTo(page, loadedAt + SIX_HOURS_MS);
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
    assert.equal(await pending(page), null);
    assert.equal((await banner(page)).shown, false);
    await context.close();
  });
});

describe('in the window', () => {
  it('offers a release found at the 30 s check with both versions; "What\'s new" only with notes', async () => {
    const { context, bridge, page, loadedAt } = await openWindow({ rules: { check_update: { reply: release('0.1.12') } } });
    await advance(page, FIRST_CHECK_MS - 1000);
    assert.deepEqual(await checks(bridge, page), []);
    assert.equal((await banner(page)).shown, false);
    await firstCheck(page, 1000);
    await offerShown(page, '0.1.12');
    const offer = await banner(page);
    assert.equal(offer.offer, "Version 0.1.12 is available. You're on 0.1.11.");
    assert.deepEqual(offer.buttons, [['Update & restart', 'btn small primary'], ['Later', 'btn small']]);
    assert.equal(await isShown(page, 'update-banner'), true);
    assert.deepEqual((await checks(bridge, page)).map((c) => [c.at - loadedAt, c.args]), [[FIRST_CHECK_MS, {}]]);
    assert.equal((await pending(page)).version, '0.1.12');

    // A later release with notes: the offer is redrawn, its notes escaped, line feeds kept.
    await bridge.reply('check_update', release('0.1.13', 'Faster fills\n<script>x</script> & more'));
    await clockTo(page, loadedAt + SIX_HOURS_MS);
    await offerShown(page, '0.1.13');
    assert.deepEqual((await banner(page)).buttons.map(([label]) => label), ["What's new", 'Update & restart', 'Later']);
    await clickBannerButton(page, "What's new");
    assert.equal(await isShown(page, 'modal'), true);
    assert.equal(await textOf(page, 'modal-title'), "What's new in 0.1.13");
    assert.equal(
      await page.$eval('#modal-body', (el) => el.innerHTML),
      '<div class="update-notes">Faster fills<br>&lt;script&gt;x&lt;/script&gt; &amp; more</div>',
    );
    assert.equal(await textOf(page, 'modal-ok'), 'Close');
    await page.click('#modal-ok');
    assert.equal(await isShown(page, 'modal'), false);
    assert.deepEqual(await installs(bridge, page), []);
    await context.close();
  });

  it('"Later" hides a version while checks report it; another version shows the offer again', async () => {
    const { context, bridge, page, loadedAt } = await openWindow({ rules: { check_update: { reply: release('0.1.12') } } });
    await firstCheck(page);
    await offerShown(page, '0.1.12');
    await clickBannerButton(page, 'Later');
    assert.deepEqual(await banner(page), { ...(await banner(page)), shown: false, empty: true });
    assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.update.dismissed')), '0.1.12');

    await clockTo(page, loadedAt + SIX_HOURS_MS);
    assert.equal((await checks(bridge, page)).length, 2);
    assert.equal((await banner(page)).shown, false);
    assert.equal((await pending(page)).version, '0.1.12', 'the dashboard still learns of the dismissed release');

    await bridge.reply('check_update', release('0.1.13'));
    await clockTo(page, loadedAt + 2 * SIX_HOURS_MS);
    await offerShown(page, '0.1.13');
    await context.close();
  });

  it('"Later" without usable storage holds until the banner is drawn again', async () => {
    const { context, bridge, page, loadedAt } = await openWindow({ rules: { check_update: { reply: release('0.1.12') } } });
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException('full', 'QuotaExceededError');
      };
    });
    await firstCheck(page);
    await offerShown(page, '0.1.12');
    await clickBannerButton(page, 'Later');
    assert.equal((await banner(page)).shown, false);
    assert.deepEqual(context.problems, []);
    await clockTo(page, loadedAt + SIX_HOURS_MS); // the same answer: nothing is drawn
    assert.equal((await banner(page)).shown, false);
    await bridge.reply('check_update', null);
    await clockTo(page, loadedAt + 2 * SIX_HOURS_MS);
    await bridge.reply('check_update', release('0.1.12'));
    await clockTo(page, loadedAt + 3 * SIX_HOURS_MS);
    await offerShown(page, '0.1.12'); // found again: nothing remembered it
    await context.close();
  });

  it('asks before installing, naming the live bot\'s open positions', async () => {
    const { context, bridge, page } = await openWindow({ rules: { check_update: { reply: release('0.1.12') } } });
    await firstCheck(page);
    await offerShown(page, '0.1.12');
    const short = 'The bot will stop, the app will restart, and trading resumes on its own. It takes about a minute.';
    const live = (sentence) =>
      'The bot will stop, the app will restart, and trading resumes on its own.<br><br>' +
      `<b>${sentence}</b> They stay open on the exchange, but nothing will manage their exits for about a minute. ` +
      'Sell them first if that matters.';
    const cases = [
      ['live', 1, live('You have 1 open position.')],
      ['live', 3, live('You have 3 open positions.')],
      ['live', 0, short],
      ['paper', 3, short],
    ];
    await pollsSettled(page);
    for (const [mode, count, body] of cases) {
      // The bot in view and its positions as the poll would have left them.
      await withModule(page, 'js/store.js', ({ store }, m, n) => {
        store.mode = m;
        store.positions = Array.from({ length: n }, (_, i) => ({ id: `p${i}` }));
      }, mode, count);
      await clickBannerButton(page, 'Update & restart');
      assert.equal(await textOf(page, 'modal-title'), 'Update to version 0.1.12?');
      assert.equal(await page.$eval('#modal-body', (el) => el.innerHTML), body, `${mode} with ${count}`);
      assert.equal(await textOf(page, 'modal-ok'), 'Update & restart');
      await page.click('#modal-cancel');
      assert.equal((await banner(page)).offer, "Version 0.1.12 is available. You're on 0.1.11.");
    }
    assert.deepEqual(await installs(bridge, page), [], 'declined: nothing installs');
    await context.close();
  });

  it('shows the download\'s progress from the shell\'s events, and checks nothing meanwhile', async () => {
    const { context, bridge, page, loadedAt } = await openWindow({
      rules: { check_update: { reply: release('0.1.12') } },
      before: (b) => b.handle('install_update', () => new Promise(() => {})), // the app would restart
    });
    await firstCheck(page);
    await offerShown(page, '0.1.12');
    await bridge.emit('update://progress', 40); // no install running: nothing to move
    assert.equal((await banner(page)).fill, null);

    await clickBannerButton(page, 'Update & restart');
    await page.click('#modal-ok');
    await eventually(async () => (await installs(bridge, page)).length === 1, { what: 'install_update' });
    assert.deepEqual(await banner(page), {
      ...(await banner(page)), shown: true, offer: null, buttons: [], text: 'Downloading version 0.1.12…', fill: '0%',
    });
    assert.equal(await isShown(page, 'update-bar'), true);

    for (const [payload, width, text] of [
      [30, '30%', 'Downloading version 0.1.12…'],
      [60, '60%', 'Downloading version 0.1.12…'],
      [100, '100%', 'Installing — the app will restart on its own…'],
      [null, '100%', 'Installing — the app will restart on its own…'],
    ]) {
      await bridge.emit('update://progress', payload);
      await eventually(async () => (await banner(page)).fill === width, { what: `the bar at ${width}` });
      assert.equal((await banner(page)).text, text);
    }
    await bridge.emit('update://progress', null);
    assert.equal((await banner(page)).fill, '100%');

    await clockTo(page, loadedAt + SIX_HOURS_MS);
    assert.equal((await checks(bridge, page)).length, 1, 'no check while installing');
    assert.equal((await banner(page)).text, 'Installing — the app will restart on its own…');
    await context.close();
  });

  it('a failed install after the engines went down: the sentence shows while offline, polls keep it, the offer returns', async () => {
    const own = await startStandInFront(sim);
    let failInstall;
    const { context, page } = await openWindow({
      engine: own,
      rules: { check_update: { reply: release('0.1.12') } },
      before: (b) =>
        b.handle('install_update', () => new Promise((_resolve, reject) => {
          failInstall = reject;
        })),
    });
    try {
      await firstCheck(page);
      await offerShown(page, '0.1.12');
      await clickBannerButton(page, 'Update & restart');
      await page.click('#modal-ok');
      await eventually(() => failInstall, { what: 'install_update' });

      // The shell stops both engines before it gives up.
      await own.stop();
      await runClockUntil(page, async () => {
        const s = await storeState(page);
        return !s.connected && s.lastErrorFromPoll;
      }, { step: 5000, what: 'the poll to find the engine gone' });
      assert.equal(await isShown(page, 'err-banner'), false, 'a poll error hides while offline');

      failInstall('there is no update to install');
      const sentence = "The update couldn't be installed: there is no update to install. Your bot was not changed.";
      await eventually(async () => (await textOf(page, 'err-text')) === sentence, { what: 'the failure sentence' });
      assert.equal(await isShown(page, 'err-banner'), true);
      assert.equal((await storeState(page)).lastErrorFromPoll, false);
      await offerShown(page, '0.1.12');
      assert.deepEqual((await banner(page)).buttons.map(([label]) => label), ['Update & restart', 'Later']);

      await advance(page, 12000); // further failed polls
      await pollsSettled(page);
      assert.equal(await textOf(page, 'err-text'), sentence);
      assert.equal(await isShown(page, 'err-banner'), true);
    } finally {
      await context.close();
    }
  });

  it('a new install clears the last one\'s failure from the error banner as its download starts', async () => {
    const refusals = [];
    const { context, page } = await openWindow({
      rules: { check_update: { reply: release('0.1.12') } },
      before: (b) => b.handle('install_update', () => new Promise((_resolve, reject) => refusals.push(reject))),
    });
    try {
      await firstCheck(page);
      const startInstall = async (attempt) => {
        await offerShown(page, '0.1.12');
        await clickBannerButton(page, 'Update & restart');
        await page.click('#modal-ok');
        await eventually(() => refusals.length === attempt, { what: `install_update #${attempt}` });
      };
      await startInstall(1);
      refusals[0]('the download was cut off');
      const sentence = "The update couldn't be installed: the download was cut off. Your bot was not changed.";
      await eventually(async () => (await textOf(page, 'err-text')) === sentence, { what: 'the failure sentence' });
      await startInstall(2);
      assert.equal((await banner(page)).text, 'Downloading version 0.1.12…');
      assert.equal(await isShown(page, 'err-banner'), false, 'the first failure went with the new start');
      assert.equal((await storeState(page)).lastError, null);
    } finally {
      await context.close();
    }
  });

  it('a failing check shows nothing anywhere; checks run at 30 s, 6 h and 12 h from start', async () => {
    const { context, bridge, page, loadedAt } = await openWindow();
    await bridge.reject('check_update', 'couldn\'t reach the release site: timed out');
    await firstCheck(page);
    await clockTo(page, loadedAt + SIX_HOURS_MS);
    const quiet = async () => ({
      banner: await isShown(page, 'update-banner'),
      error: await isShown(page, 'err-banner'),
      modal: await isShown(page, 'modal'),
      lastError: (await storeState(page)).lastError,
      pending: await pending(page),
    });
    assert.deepEqual(await quiet(), { banner: false, error: false, modal: false, lastError: null, pending: null });

    // Found at the 12 h check, withdrawn again when the next one fails.
    await bridge.reply('check_update', release('0.1.12'));
    await clockTo(page, loadedAt + 2 * SIX_HOURS_MS);
    await offerShown(page, '0.1.12');
    await bridge.reject('check_update', 'couldn\'t reach the release site: timed out');
    await clockTo(page, loadedAt + 3 * SIX_HOURS_MS);
    assert.deepEqual(await quiet(), { banner: false, error: false, modal: false, lastError: null, pending: null });
    assert.deepEqual(
      (await checks(bridge, page)).map((c) => c.at - loadedAt),
      [FIRST_CHECK_MS, SIX_HOURS_MS, 2 * SIX_HOURS_MS, 3 * SIX_HOURS_MS],
    );
    assert.deepEqual(await texts(page, '#update-banner *'), []);
    await context.close();
  });
});
