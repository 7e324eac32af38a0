// Inside the window the page talks only to engines the shell reports
// running with a port. A port remembered from an earlier session (or a
// default) may belong to any process by now: here a stranger listens on the
// stale ports, answering 401 to whatever it gets, while the shell reports
// only the simulation engine. Saving a key from the credentials sheet or the
// Connection view must reach the simulation engine (the credential store is
// shared) and send nothing to the stranger.

import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dismissPicker, endpointsReply, waitConnected, windowPage } from './support/app_pages.js';
import { launchBrowser } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const KEY_ID = 'test-key-id';
const { publicKey, privateKey: PEM } = generateKeyPairSync('ed25519', {
  publicKeyEncoding: { type: 'spki', format: 'pem' },
  privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
});
const ACCEPTED = { accepted: true, accepted_version: '2026-09-06', accepted_at: 1, current_version: '2026-09-06' };

// A process on a port the page once knew: it logs every request and refuses it.
function startStranger() {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(`${request.method} ${request.url}`);
    request.resume();
    response.writeHead(401, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.end('{"detail":"Unauthorized"}');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      seen,
      stop: () => new Promise((done) => server.close(done)),
    }));
  });
}

let browser;
let site;
let exchange;
let stranger;
let sim;
let simFront;
let home;

before(async () => {
  exchange = await startFakeExchange({ balance_cents: 12345, public_key_pem: publicKey, key_id: KEY_ID });
  stranger = await startStranger();
  const folders = engineFolders();
  home = folders.home;
  const { dataDir } = folders;
  sim = await startEngine({ mode: 'sim', home, dataDir, exchange, env: { QUORVANE_CREDENTIAL_BACKEND: 'file' } });
  simFront = await startStandInFront(sim, { kalshiHost: exchange.baseUrl });
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), simFront?.stop(), stranger?.stop()]);
  await Promise.all([sim?.stop(), exchange?.stop()]);
});

const keyFile = () => path.join(home, '.quorvane', 'credentials.json');

function storedKeyId() {
  return existsSync(keyFile()) ? JSON.parse(readFileSync(keyFile(), 'utf8')).api_key_id : null;
}

function forgetKey() {
  rmSync(keyFile(), { force: true });
  rmSync(path.join(home, '.quorvane', 'configured'), { force: true });
}

const credentialPosts = () => simFront.requests().filter((r) => r.method === 'POST' && r.path === '/credentials');

// The window with both stale ports stored; the shell reports the simulation
// engine only and refuses to start the live one without a key.
async function openWindow() {
  const opened = await windowPage(browser, site, {
    stored: { 'mw.settings': { host: '127.0.0.1', livePort: stranger.port, simPort: stranger.port, token: 'earlier-token' } },
    rules: {
      get_endpoints: { reply: endpointsReply({ token: sim.token, sim: simFront.port }) },
      legal_status: { reply: ACCEPTED },
      start_engine: { reject: 'The live bot needs an exchange key before it can start.' },
    },
  });
  await waitConnected(opened.page);
  await dismissPicker(opened.page);
  return opened;
}

// Fills one form's fields and presses its "Connect & verify" (the sheet lies
// over the view: the view's form is reached without the pointer).
async function saveKeyFrom(page, prefix) {
  await page.$eval(`#${prefix}-key-id`, (el, id) => { el.value = id; }, KEY_ID);
  await page.$eval(`#${prefix}-key-pem`, (el, pem) => { el.value = pem; }, PEM);
  const message = await page.$(`#${prefix}-msg`);
  await page.$eval(`#${prefix}-save`, (b) => b.click());
  return eventually(async () => {
    const text = await message.evaluate((el) => el.textContent);
    return text !== '' && text !== 'Verifying with the exchange…' ? text : null;
  }, { what: 'the save\'s answer' });
}

describe('a window without a key and the live engine not running', () => {
  const forms = [
    ['the credentials sheet', 'cred', async () => {}],
    ['the Connection view', 'setup', async (page) => {
      await page.$eval('#nav button[data-view="setup"]', (b) => b.click());
      await eventually(() => page.$('#setup-save'), { what: 'the Connection view\'s form' });
    }],
  ];
  for (const [label, prefix, reach] of forms) {
    it(`saves a key from ${label} through the simulation engine, sending nothing to the stale ports`, async () => {
      forgetKey();
      const posted = credentialPosts().length;
      const { context, page } = await openWindow();
      await page.click('#mode-switch button[data-mode="live"]');
      await eventually(async () => (await isShown(page, 'picker')) && (await page.$('#picker .cred-sheet')), {
        what: 'the credentials sheet on the live bot',
      });
      await reach(page);
      assert.equal(await saveKeyFrom(page, prefix), 'Connected.');
      assert.deepEqual(stranger.seen, [], 'the process on the stale ports received nothing');
      assert.equal(credentialPosts().length, posted + 1);
      assert.equal(storedKeyId(), KEY_ID);
      await context.close();
    });
  }
});
