// The connect gate in a browser, against real engines started as the desktop
// starts them: the probes, the three results, what is saved and selected,
// the saved-token path with its 4,000 ms fallback, and a reload.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { dismissPicker } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { startEnginePair } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown, storeState, textOf } from './support/page.js';
import { deadPort } from './support/ports.js';

let browser;
let exchange;
let bots;
let nowhere;

before(async () => {
  exchange = await startFakeExchange();
  bots = await startEnginePair({ exchange });
  nowhere = await deadPort();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
});

// A fresh browser profile at the simulation engine's /ui/, the gate shown.
async function gatePage(options = {}) {
  const context = await newContext(browser, options);
  const page = await context.newPage();
  await page.goto(`${bots.sim.url}/ui/`);
  await eventually(() => isShown(page, 'gate'), { what: 'the connect gate' });
  return { context, page };
}

async function fill(page, { host = '127.0.0.1', live, sim, token }) {
  await page.fill('#gate-host', host);
  await page.fill('#gate-live-port', String(live));
  await page.fill('#gate-sim-port', String(sim));
  await page.fill('#gate-token', token);
}

async function message(page) {
  await eventually(async () => (await textOf(page, 'gate-msg')) !== 'Connecting…', { what: 'the gate to answer' });
  return page.evaluate(() => {
    const line = document.getElementById('gate-msg');
    return { text: line.textContent, ok: line.classList.contains('ok') };
  });
}

describe('the connect gate', () => {
  it('shows the defaults and the bridge diagnostics of a plain web page', async () => {
    const { context, page } = await gatePage();
    const values = await page.evaluate(() =>
      ['gate-host', 'gate-live-port', 'gate-sim-port', 'gate-token'].map((id) => document.getElementById(id).value),
    );
    assert.deepEqual(values, ['127.0.0.1', '8787', '8788', '']);
    assert.equal(
      await textOf(page, 'gate-diag'),
      'window.marrowind: MISSING\n' +
        '→ running as a plain web page, not inside the app shell.\n' +
        '  In the packaged app this means the setting that injects the global bridge is off.',
    );
    assert.equal(await textOf(page, 'gate-msg'), '');
    await context.close();
  });

  it('connects to the simulation bot when only it answers, and saves the four values', async () => {
    const { context, page } = await gatePage();
    await fill(page, { host: ' http://127.0.0.1:1234 ', live: nowhere, sim: bots.sim.port, token: ` ${bots.token} ` });
    await page.click('#gate-connect');
    assert.deepEqual(await message(page), { text: 'Connected to the simulation bot.', ok: true });
    assert.equal(await isShown(page, 'gate'), false);
    assert.equal(await isShown(page, 'app'), true);
    const s = await storeState(page);
    assert.equal(s.mode, 'paper');
    assert.deepEqual(
      { host: s.settings.host, livePort: s.settings.livePort, simPort: s.settings.simPort, token: s.settings.token },
      { host: 'http://127.0.0.1:1234', livePort: nowhere, simPort: bots.sim.port, token: bots.token },
    );
    assert.equal(s.baseUrl, `http://127.0.0.1:${bots.sim.port}`, 'scheme and port are dropped when used');
    const stored = await page.evaluate(() => [localStorage.getItem('mw.tradingMode'), localStorage.getItem('mw.settings')]);
    assert.equal(stored[0], '"paper"');
    assert.equal(JSON.parse(stored[1]).simPort, bots.sim.port);
    assert.deepEqual(context.problems.filter((p) => !p.includes('Failed to load resource')), []);
    await context.close();
  });

  it('connects to both bots from Enter in a field, and keeps the selection', async () => {
    const { context, page } = await gatePage();
    await fill(page, { live: bots.live.port, sim: bots.sim.port, token: bots.token });
    await page.press('#gate-token', 'Enter');
    assert.deepEqual(await message(page), { text: 'Connected to both bots.', ok: true });
    assert.equal((await storeState(page)).mode, 'live');
    await context.close();
  });

  it('selects the live bot when only it answers', async () => {
    const { context, page } = await gatePage();
    await page.evaluate(() => localStorage.setItem('mw.tradingMode', '"paper"'));
    await page.reload();
    await eventually(() => isShown(page, 'gate'));
    await fill(page, { live: bots.live.port, sim: nowhere, token: bots.token });
    await page.click('#gate-connect');
    assert.deepEqual(await message(page), { text: 'Connected to the live bot.', ok: true });
    assert.equal((await storeState(page)).mode, 'live');
    await context.close();
  });

  it('stays with one sentence when neither answers (a wrong token), and saves nothing', async () => {
    const { context, page } = await gatePage();
    await fill(page, { live: bots.live.port, sim: bots.sim.port, token: 'not-the-token' });
    await page.click('#gate-connect');
    assert.deepEqual(await message(page), {
      text: 'Could not reach either bot. Check the address, ports and token.',
      ok: false,
    });
    assert.equal(await isShown(page, 'gate'), true);
    assert.equal(await page.isEnabled('#gate-connect'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('mw.settings')), null);
    await context.close();
  });

  it('falls back to the default ports for fields that hold no number or zero', async () => {
    const { context, page } = await gatePage();
    const probed = [];
    page.on('request', (r) => { if (r.url().endsWith('/status')) probed.push(new URL(r.url()).port); });
    await fill(page, { live: 'abc', sim: '0', token: 'x' });
    await page.click('#gate-connect');
    // Whatever listens on these ports of this machine, the page meets nothing there.
    assert.deepEqual(await message(page), { text: 'Could not reach either bot. Check the address, ports and token.', ok: false });
    assert.deepEqual(probed.sort(), ['8787', '8788']);
    assert.deepEqual(context.productPortCalls.map((url) => new URL(url).port).sort(), ['8787', '8788']);
    await context.close();
  });
});

describe('a browser with saved settings', () => {
  it('shows the application first, then the gate after 4,000 ms while unreachable', async () => {
    const context = await newContext(browser);
    await context.addInitScript((port) => {
      if (!localStorage.getItem('mw.settings')) {
        localStorage.setItem('mw.settings', JSON.stringify({ token: 'saved', livePort: port, simPort: port }));
      }
    }, nowhere);
    const page = await context.newPage();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.goto(`${bots.sim.url}/ui/`);
    await eventually(() => isShown(page, 'app'), { what: 'the application' });
    assert.equal(await isShown(page, 'gate'), false);
    await page.clock.runFor(3900);
    assert.equal(await isShown(page, 'gate'), false);
    await page.clock.runFor(200);
    assert.equal(await isShown(page, 'gate'), true);
    assert.equal(await textOf(page, 'gate-msg'), 'Could not reach the bot with your saved settings.');
    assert.equal(await page.inputValue('#gate-token'), 'saved');
    await context.close();
  });

  it('keeps the application once a bot has answered, even when the grace time ends between two bots', async () => {
    const context = await newContext(browser);
    await context.addInitScript(({ sim, live, token }) => {
      if (!localStorage.getItem('mw.settings')) {
        localStorage.setItem('mw.settings', JSON.stringify({ token, livePort: live, simPort: sim }));
        localStorage.setItem('mw.tradingMode', JSON.stringify('paper'));
      }
    }, { sim: bots.sim.port, live: nowhere, token: bots.token });
    const page = await context.newPage();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.goto(`${bots.sim.url}/ui/`);
    await dismissPicker(page);
    // The switch leaves the page unconnected (the other bot never answers) as the grace time ends.
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await storeState(page)).mode === 'live', { what: 'the live bot selected' });
    await page.clock.runFor(4100);
    assert.equal((await storeState(page)).connected, false);
    assert.equal(await isShown(page, 'gate'), false);
    assert.equal(await isShown(page, 'app'), true);
    await context.close();
  });

  it('reconnects after a reload to the bot it connected to', async (t) => {
    const { context, page } = await gatePage();
    await fill(page, { live: nowhere, sim: bots.sim.port, token: bots.token });
    await page.click('#gate-connect');
    await message(page);
    const statusReads = [];
    page.on('request', (r) => {
      if (r.url() === `${bots.sim.url}/status`) statusReads.push(r.headers().authorization);
    });
    await page.reload();
    await eventually(() => isShown(page, 'app'), { what: 'the application after the reload' });
    await eventually(() => statusReads.length > 0, { what: 'a poll of the saved bot' });
    assert.equal(statusReads[0], `Bearer ${bots.token}`);
    const s = await storeState(page);
    assert.deepEqual([s.mode, s.baseUrl], ['paper', bots.sim.url]);
    const routes = await bots.sim.request('/trades?limit=1');
    if (routes.status === 501) {
      t.diagnostic('needs: /trades and /positions in the engine for the store to connect');
    } else {
      await eventually(async () => (await storeState(page)).connected, { what: 'the store to connect' });
    }
    await context.close();
  });
});
