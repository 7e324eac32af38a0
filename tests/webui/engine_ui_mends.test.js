// What the engine's static mount of the page must do for the page to be
// safe and reachable behind the server's front. Both are mends of the
// engine's control interface (engine/control/); these tests pass once the
// engine carries them.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { eventually, isShown } from './support/page.js';

const CSP = "script-src 'self'; object-src 'none'";

let browser;
let exchange;
let sim;
let front;

before(async () => {
  exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  sim = await startEngine({ mode: 'sim', home, dataDir, exchange });
  front = await startServerFront({ live: sim.port, paper: sim.port });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([front?.stop(), sim?.stop(), exchange?.stop()]);
});

describe('the engine\'s /ui/ replies', () => {
  // needs: the content-security-policy header on /ui/ replies (engine/control)
  it('carry the content-security policy', async () => {
    for (const route of ['/ui/', '/ui/index.html', '/ui/js/app.js']) {
      const reply = await fetch(sim.url + route);
      assert.equal(reply.status, 200, route);
      assert.equal(reply.headers.get('content-security-policy'), CSP, route);
    }
  });

  // needs: the relative /ui redirect (engine/control)
  it('redirect /ui relatively, so /paper/ui through the front reaches the page', async () => {
    const reply = await fetch(`${sim.url}/ui`, { redirect: 'manual' });
    assert.equal(reply.status, 307);
    assert.equal(reply.headers.get('location'), 'ui/');

    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${front.url}/paper/ui`);
    assert.equal(page.url(), `${front.url}/paper/ui/`);
    await eventually(() => isShown(page, 'gate'), { what: 'the page behind the front' });
    await context.close();
  });
});
