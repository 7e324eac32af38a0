// A browser at the user's server (the front serving /live/ and /paper/):
// the phone link's #token= fragment, the bot of the path, the remote saved
// for this origin, and the token kept out of every address.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { startEnginePair } from './support/engines.js';
import { readRouteStandIns } from './support/route_stand_ins.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { eventually, isShown, storeState } from './support/page.js';

let browser;
let exchange;
let bots;
let front;

before(async () => {
  exchange = await startFakeExchange();
  bots = await startEnginePair({ exchange });
  front = await startServerFront({ live: bots.live.port, paper: bots.sim.port });
  await front.rules(await readRouteStandIns(bots));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([front?.stop(), bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
});

const frontPolls = async (prefix) =>
  (await front.requests()).filter((r) => r.path === `${prefix}/status`);

describe('a server link', () => {
  it('/paper/ui/#token=T selects the simulation bot, keeps the token and drops the fragment', async () => {
    await front.reset();
    await front.rules(await readRouteStandIns(bots));
    const context = await newContext(browser);
    await context.addInitScript(() => {
      sessionStorage.setItem('loads', String(Number(sessionStorage.getItem('loads') || 0) + 1));
    });
    const page = await context.newPage();
    const addresses = [];
    page.on('request', (r) => addresses.push(r.url()));
    await page.goto(`${front.url}/paper/ui/?from=phone#token=${encodeURIComponent(bots.token)}`);
    await eventually(() => isShown(page, 'app'), { what: 'the application' });
    assert.equal(await isShown(page, 'gate'), false);
    assert.equal(page.url(), `${front.url}/paper/ui/?from=phone`);
    assert.equal(await page.evaluate(() => window.location.hash), '');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('loads')), '1', 'no reload');

    const s = await storeState(page);
    assert.equal(s.mode, 'paper');
    assert.deepEqual(s.settings.remote, { url: front.url, token: bots.token });
    assert.equal(s.baseUrl, `${front.url}/paper`);
    await eventually(async () => (await storeState(page)).connected, { what: 'the simulation bot to connect' });
    assert.equal((await storeState(page)).status.dry_run, true);

    const polls = await frontPolls('/paper');
    assert.ok(polls.length > 0);
    for (const poll of polls) {
      assert.equal(poll.headers.authorization, `Bearer ${bots.token}`);
      assert.equal(poll.query, '');
    }
    for (const address of addresses) assert.ok(!address.includes(bots.token), `${address} names no token`);
    const markup = await page.content();
    assert.ok(!markup.includes(bots.token), 'no token in the markup');
    await page.goBack();
    assert.equal(page.url(), 'about:blank', 'the address with the fragment left the history');
    await context.close();
  });

  it('reopening /paper/ui/ at the same origin later works without the fragment', async () => {
    const context = await newContext(browser);
    const first = await context.newPage();
    await first.goto(`${front.url}/paper/ui/#token=${encodeURIComponent(bots.token)}`);
    await eventually(() => isShown(first, 'app'));
    await first.close();

    const page = await context.newPage();
    await page.goto(`${front.url}/paper/ui/`);
    await eventually(() => isShown(page, 'app'), { what: 'the application without the fragment' });
    const s = await storeState(page);
    assert.deepEqual([s.mode, s.settings.remote.token], ['paper', bots.token]);
    await eventually(async () => (await storeState(page)).connected, { what: 'the reconnect' });
    await context.close();
  });

  it('/live/ui/#token=T selects the live bot', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${front.url}/live/ui/#token=${encodeURIComponent(bots.token)}`);
    await eventually(() => isShown(page, 'app'));
    const s = await storeState(page);
    assert.deepEqual([s.mode, s.baseUrl], ['live', `${front.url}/live`]);
    await eventually(async () => (await storeState(page)).connected);
    assert.equal((await storeState(page)).status.platform, 'kalshi');
    await context.close();
  });

  it('a server path with neither a token nor a saved remote shows the gate', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${front.url}/paper/ui/#other=1`);
    await eventually(() => isShown(page, 'gate'), { what: 'the connect gate' });
    assert.equal(page.url(), `${front.url}/paper/ui/#other=1`);
    assert.equal((await storeState(page)).settings.remote, null);
    await context.close();
  });
});
