// The page names its icon: a browser opening it from an engine asks for that
// asset (served with the page) instead of the origin's /favicon.ico, which
// the engine refuses without the token, so no load of the page logs an error.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { eventually, isShown } from './support/page.js';

let browser;
let engine;

before(async () => {
  const { home, dataDir } = engineFolders();
  engine = await startEngine({ mode: 'sim', home, dataDir, pickStrategy: false });
  browser = await launchBrowser({ browserUi: true }); // the shell asks for no icon
});

after(async () => {
  await browser?.close();
  await engine?.stop();
});

describe('the page\'s icon', () => {
  it('is the asset the page names, fetched without an error, and /favicon.ico is never asked for', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    const icons = [];
    const errors = [];
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    page.on('requestfinished', async (request) => {
      const response = await request.response();
      icons.push([new URL(request.url()).pathname, response ? response.status() : 0]);
    });
    page.on('requestfailed', (request) => icons.push([new URL(request.url()).pathname, 0]));
    await page.goto(`${engine.url}/ui/`);
    await eventually(() => isShown(page, 'gate'), { what: 'the connect gate' });
    const iconRequest = ([route]) => route === '/favicon.ico' || route.endsWith('/assets/logo.png');
    await eventually(() => icons.some(iconRequest), { what: 'the browser to fetch an icon' });
    assert.deepEqual(icons.filter(iconRequest), [['/ui/assets/logo.png', 200]]);
    assert.deepEqual(errors, []);
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});
