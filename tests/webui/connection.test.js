// The Connection view and the credentials sheet in chromium, against a real
// simulation engine and a real live engine sharing a temporary HOME with the
// file credential store, and the fake exchange knowing one test key. Each
// engine has a front (route_stand_ins.js) that logs what the page sent and
// stands in for /credentials while an engine build answers it 501.
//
// What only the engine's own POST /credentials can do (switching the live
// engine to the saved key, paused and waiting for a strategy) is checked
// where the engine serves the route: needs: POST /credentials in the engine.

import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { browserPage, dismissPicker, windowPage } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineEnv, engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { eventually, isShown, storeState, textOf, withModule } from './support/page.js';
import { driverProgram } from './support/paths.js';
import { StandInPorts, startStandInFront } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const KEY_ID = 'test-key-id';
const MASKED = 'test••••••y-id';
const FILE_LABEL = 'a protected file on this computer';
const REJECTED =
  "Couldn't verify with the exchange: The exchange rejected these credentials. Check the key ID and that the key is active.";
const FILE_BACKEND = { QUORVANE_CREDENTIAL_BACKEND: 'file' };

const { publicKey, privateKey: PEM } = generateKeyPairSync('ed25519', {
  publicKeyEncoding: { type: 'spki', format: 'pem' },
  privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
});
const PEM_BODY_LINE = PEM.split('\n')[1];

let browser;
let site;
let exchange;
let enginePostServed = null; // whether the engine build serves POST /credentials

before(async () => {
  exchange = await startFakeExchange({ balance_cents: 12345, public_key_pem: publicKey, key_id: KEY_ID });
  site = await startStaticServer();
  browser = await launchBrowser();
});

const running = [];
after(async () => {
  await browser?.close();
  for (const stop of running.reverse()) await stop();
  await Promise.all([site?.close(), exchange?.stop()]);
});

// ---- engines ----

function keyFolder(home) {
  return path.join(home, '.quorvane');
}

function storeKey(home, id = KEY_ID, pem = PEM) {
  mkdirSync(keyFolder(home), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(keyFolder(home), 'credentials.json'), JSON.stringify({ api_key_id: id, private_key_pem: pem }, null, 2), { mode: 0o600 });
  writeFileSync(path.join(keyFolder(home), 'configured'), 'file');
}

function storedKey(home) {
  const file = path.join(keyFolder(home), 'credentials.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

// Both engines in one HOME, a front before each; `key` stores the test key first.
async function startBots({ key = false } = {}) {
  const { home, dataDir } = engineFolders();
  if (key) storeKey(home);
  const sim = await startEngine({ mode: 'sim', home, dataDir, exchange, env: FILE_BACKEND });
  const live = await startEngine({ mode: 'live', home, dataDir, exchange, env: FILE_BACKEND });
  const options = { kalshiHost: exchange.baseUrl };
  const simFront = await startStandInFront(sim, options);
  const liveFront = await startStandInFront(live, options);
  running.push(async () => {
    await Promise.all([simFront.stop(), liveFront.stop()]);
    await Promise.all([sim.stop(), live.stop()]);
  });
  if (enginePostServed === null) {
    const probe = await live.request('/credentials', { method: 'POST', body: {} });
    enginePostServed = probe.status !== 501;
  }
  return { home, dataDir, sim, live, simFront, liveFront, token: sim.token };
}

const posts = (front) => front.requests().filter((r) => r.method === 'POST' && r.path === '/credentials');

async function openPage(bots, { mode = 'live', connected = true } = {}) {
  const opened = await browserPage(browser, site, {
    sim: bots.simFront, live: bots.liveFront, token: bots.token, mode, connected,
  });
  const consoleText = [];
  opened.page.on('console', (m) => consoleText.push(m.text()));
  // The bots wait for a strategy: the picker, once it opens, is kept paused for now.
  if (connected) await dismissPicker(opened.page);
  return { ...opened, consoleText };
}

// A first visit in a browser: the connect gate, with both bots answering,
// reads the credential status before the first paint.
async function openFromGate(bots) {
  const context = await newContext(browser);
  const page = await context.newPage();
  const consoleText = [];
  page.on('console', (m) => consoleText.push(m.text()));
  await page.goto(site.url);
  await page.fill('#gate-host', '127.0.0.1');
  await page.fill('#gate-live-port', String(bots.liveFront.port));
  await page.fill('#gate-sim-port', String(bots.simFront.port));
  await page.fill('#gate-token', bots.token);
  await page.click('#gate-connect');
  await eventually(async () => (await storeState(page)).connected, { what: 'the first poll' });
  return { context, page, consoleText };
}

// The view entered from the sidebar (a click that an open sheet would not stop).
async function openView(page) {
  await page.$eval('#nav button[data-view="setup"]', (b) => b.click());
  await eventually(() => page.$('#view-setup .card'), { what: 'the Connection view' });
}

function viewCards(page) {
  return page.$$eval('#view-setup .card', (cards) => cards.map((c) => ({
    title: c.querySelector('.card-title')?.textContent ?? null,
    text: c.textContent,
  })));
}

const sheetShown = (page) => isShown(page, 'picker').then(async (shown) => shown && Boolean(await page.$('#picker .cred-sheet')));

// The page holds no trace of the private key: not in storage, not in the
// store's fields, not on the console.
async function assertKeyNowhere(page, consoleText) {
  const traces = await page.evaluate(async (line) => {
    const store = (await import(new URL('js/store.js', document.baseURI).href)).store;
    const kept = [JSON.stringify(localStorage), JSON.stringify(sessionStorage), JSON.stringify({ ...store, listeners: null, api: null })];
    return kept.filter((text) => text.includes(line)).length;
  }, PEM_BODY_LINE);
  assert.equal(traces, 0, 'the private key is kept nowhere in the page');
  assert.ok(!consoleText.some((t) => t.includes(PEM_BODY_LINE)), 'nor written to the console');
}

describe('the Connection view', () => {
  it('shows the simulation notice with the simulation bot in view, whatever the stored key', async () => {
    const bots = await startBots({ key: true });
    const { context, page } = await openPage(bots, { mode: 'paper' });
    await openView(page);
    const cards = await viewCards(page);
    assert.equal(cards.length, 1);
    assert.equal(cards[0].title, 'Exchange connection');
    assert.equal(cards[0].text,
      'Exchange connection' +
      'This is the simulation bot. It runs the same code and the same live data feeds, but it can never place a real ' +
      'order — it has its own play-money balance and its own trade history, and it ignores any stored API key by design.' +
      'To connect a real account, switch to Live in the sidebar and open Connection there.');
    assert.deepEqual(await page.$$eval('#view-setup .card b', (bs) => bs.map((b) => b.textContent)), ['simulation', 'Live']);
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('with the live engine stopped reads the status from the simulation engine and shows the entry form', async () => {
    const bots = await startBots();
    await bots.live.stop();
    const { context, page } = await openPage(bots, { connected: false });
    await openView(page);
    const cards = await viewCards(page);
    assert.deepEqual(cards.map((c) => c.title), ['Connect your exchange account', 'Making the key on Kalshi']);
    assert.match(cards[0].text, /Your key is stored in a protected file on this computer — it is never sent anywhere except to the exchange itself\./);
    assert.equal(bots.simFront.requests().filter((r) => r.path === '/credentials').length, 1);

    // The form: its fields, buttons and the key steps.
    const form = await page.evaluate(() => {
      const id = document.getElementById('setup-key-id');
      const pem = document.getElementById('setup-key-pem');
      const file = document.getElementById('setup-file');
      const attrs = (el) => ['autocomplete', 'spellcheck', 'autocorrect', 'autocapitalize'].map((a) => el.getAttribute(a));
      return {
        labels: [...document.querySelectorAll('#view-setup .cred-label')].map((l) => l.textContent),
        id: [id.type, id.placeholder, ...attrs(id)],
        pem: [pem.rows, pem.placeholder, getComputedStyle(pem).resize, getComputedStyle(pem).fontFamily.includes('mono'), ...attrs(pem)],
        file: [file.type, file.accept, file.classList.contains('hidden')],
        buttons: [...document.querySelectorAll('#view-setup button')].map((b) => b.textContent),
        steps: [...document.querySelectorAll('#view-setup .key-steps li')].map((li) => li.textContent),
      };
    });
    assert.deepEqual(form.labels, ['API key ID', 'Private key file contents']);
    assert.deepEqual(form.id, ['text', '00000000-0000-0000-0000-000000000000', 'off', 'false', 'off', 'off']);
    assert.deepEqual(form.pem, [7, '-----BEGIN PRIVATE KEY-----\n…\n-----END PRIVATE KEY-----', 'vertical', true, 'off', 'false', 'off', 'off']);
    assert.deepEqual(form.file, ['file', '.pem,.key,.txt', true]);
    assert.deepEqual(form.buttons, ['Connect & verify', 'Load from file…'], 'no Cancel unless replacing');
    assert.equal(form.steps.length, 6);
    assert.equal(form.steps[0], 'Sign in at kalshi.com (the real site — keys made on Kalshi\'s demo site won\'t work here).');
    assert.equal(form.steps[1], 'Click your profile icon at the top right, then Account & security. (Or go straight to kalshi.com/account/profile.)');
    assert.equal(form.steps[5], 'Click Create. Kalshi shows a Key ID and a private key (it may also download it as a file). Copy the Key ID into ' +
      'the first box below, and paste the whole private key — from -----BEGIN to KEY----- — into the second, or use Load from file….');
    await context.close();
  });

  it('with the live engine down, a key goes to the simulation engine: its refusal shown, then its save', async () => {
    const bots = await startBots();
    await bots.live.stop();
    const { context, page } = await openPage(bots, { connected: false });
    await openView(page);
    await page.fill('#setup-key-id', 'not-known-there');
    await page.fill('#setup-key-pem', PEM);
    await page.click('#setup-save');
    await eventually(async () => (await textOf(page, 'setup-msg')) === REJECTED, { what: 'the simulation engine\'s refusal' });
    assert.equal(posts(bots.simFront).length, 1);
    assert.equal(storedKey(bots.home), null);

    await page.fill('#setup-key-id', KEY_ID);
    await page.click('#setup-save');
    await eventually(async () => (await viewCards(page))[0]?.title === 'Exchange connection', { what: 'the stored key' });
    assert.equal(posts(bots.simFront).length, 2);
    assert.equal(storedKey(bots.home).api_key_id, KEY_ID, 'stored for the live engine to pick up when it starts');
    await context.close();
  });

  it('follows a turn to the other bot while it is on screen', async () => {
    const bots = await startBots({ key: true });
    const { context, page } = await openPage(bots);
    await openView(page);
    assert.equal((await viewCards(page))[0].title, 'Exchange connection');
    assert.equal(await page.$('#setup-replace') !== null, true);
    await page.click('#mode-switch button[data-mode="paper"]');
    await eventually(async () => (await viewCards(page))[0]?.text.includes('This is the simulation bot.'), { what: 'the simulation notice' });
    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(async () => (await page.$('#setup-replace')) !== null, { what: 'the live bot\'s stored key' });
    await context.close();
  });

  it('shows "Cannot reach bot" when neither bot answers', async () => {
    const bots = await startBots();
    await Promise.all([bots.live.stop(), bots.sim.stop()]);
    const { context, page } = await openPage(bots, { connected: false });
    await openView(page);
    assert.deepEqual(await viewCards(page), [{ title: 'Connection', text: 'ConnectionCouldn\'t read credential status: Cannot reach bot' }]);
    await context.close();
  });

  it('shows a stored key; Replace key and Cancel; Disconnect asks, sends DELETE and shows the entry form', async () => {
    const bots = await startBots({ key: true });
    const { context, page } = await openPage(bots);
    await openView(page);
    const figures = () => page.$$eval('#view-setup .metric', (ms) => ms.map((m) => [m.querySelector('.metric-label').textContent, m.querySelector('.metric-value').textContent]));
    const liveNow = (await (await bots.live.request('/status')).json()).dry_run === false;
    assert.deepEqual(await figures(), [
      ['Status', liveNow ? 'Connected — trading live' : 'Key stored — simulating'],
      ['API key', MASKED],
      ['Stored in', FILE_LABEL],
    ]);
    assert.match((await viewCards(page))[0].text, /Your private key is stored in a protected file on this computer and is never shown again or sent anywhere except the exchange\./);
    assert.equal(await sheetShown(page), false, 'a stored key opens no sheet');

    await page.click('#setup-replace');
    assert.deepEqual(await page.$$eval('#view-setup button', (bs) => bs.map((b) => b.textContent)), ['Connect & verify', 'Load from file…', 'Cancel']);
    await page.click('#setup-cancel');
    await eventually(async () => (await figures()).length === 3, { what: 'the stored key again' });
    assert.equal(await sheetShown(page), false, 'replacing opens no sheet');

    await page.click('#setup-disconnect');
    assert.equal(await isShown(page, 'modal'), true);
    assert.deepEqual([await textOf(page, 'modal-title'), await textOf(page, 'modal-body'), await textOf(page, 'modal-ok')], [
      'Disconnect the exchange?',
      'Removes the stored API key from this computer. The bot drops back to simulation and stops trading for real. Open positions are left alone on the exchange.',
      'Disconnect',
    ]);
    assert.equal(await page.$eval('#modal-ok', (b) => b.classList.contains('red')), true);
    await page.click('#modal-cancel');
    assert.equal(bots.liveFront.requests().filter((r) => r.method === 'DELETE').length, 0);
    assert.notEqual(storedKey(bots.home), null);

    await page.click('#setup-disconnect');
    await page.click('#modal-ok');
    await eventually(async () => (await viewCards(page))[0]?.title === 'Connect your exchange account', { what: 'the entry form' });
    assert.deepEqual(bots.liveFront.requests().filter((r) => r.method === 'DELETE').map((r) => r.path), ['/credentials']);
    assert.deepEqual(bots.simFront.requests().filter((r) => r.method === 'DELETE'), []);
    assert.equal(storedKey(bots.home), null);
    assert.equal(existsSync(path.join(keyFolder(bots.home), 'configured')), false);
    await context.close();
  });

  it('saves a replacement key from its own form: "Connected.", key area emptied, the stored key shown', async () => {
    const bots = await startBots({ key: true });
    const { context, page, consoleText } = await openPage(bots);
    await openView(page);
    await page.click('#setup-replace');
    await page.fill('#setup-key-id', `  ${KEY_ID}  `);
    await page.fill('#setup-key-pem', `\n${PEM}\n\n`);
    const message = await page.$('#setup-msg');
    const area = await page.$('#setup-key-pem');
    await page.click('#setup-save');
    await eventually(async () => (await message.evaluate((el) => el.textContent)) === 'Connected.', { what: '"Connected."' });
    assert.equal(await message.evaluate((el) => el.className), 'cred-msg pos');
    assert.equal(await area.evaluate((el) => el.value), '', 'the private key is emptied');
    await eventually(async () => (await viewCards(page))[0]?.title === 'Exchange connection', { what: 'the stored key' });
    const sent = posts(bots.liveFront);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].body, { api_key_id: KEY_ID, private_key_pem: PEM.trim() });
    assert.deepEqual(posts(bots.simFront), []);
    assert.equal(storedKey(bots.home).api_key_id, KEY_ID);
    await assertKeyNowhere(page, consoleText);
    await context.close();
  });

  it('a refused replacement shows the engine\'s sentence, reaches the live engine only and keeps the old key', async () => {
    const bots = await startBots({ key: true });
    const { context, page } = await openPage(bots);
    await openView(page);
    await page.click('#setup-replace');
    await page.fill('#setup-key-id', 'someone-elses-key');
    await page.fill('#setup-key-pem', PEM);
    await page.click('#setup-save');
    await eventually(async () => (await textOf(page, 'setup-msg')) !== 'Verifying with the exchange…', { what: 'the answer' });
    assert.equal(await textOf(page, 'setup-msg'), REJECTED);
    assert.equal(await page.$eval('#setup-msg', (el) => el.className), 'cred-msg neg');
    assert.equal(await page.$eval('#setup-save', (b) => b.disabled), false);
    assert.equal(posts(bots.liveFront).length, 1);
    assert.deepEqual(posts(bots.simFront), [], 'a key the live engine refused never goes to the simulation engine');
    assert.equal(storedKey(bots.home).api_key_id, KEY_ID);
    await context.close();
  });

  it('loads the chosen key file into the text area in the page', async () => {
    const bots = await startBots({ key: true });
    const { context, page } = await openPage(bots);
    await openView(page);
    await page.click('#setup-replace');
    await page.fill('#setup-key-pem', 'something typed before');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#setup-load');
    await (await chooser).setFiles({ name: 'kalshi.key', mimeType: 'application/octet-stream', buffer: Buffer.from(PEM) });
    await eventually(async () => (await page.$eval('#setup-key-pem', (el) => el.value)) === PEM, { what: 'the file\'s text' });
    assert.deepEqual(bots.liveFront.requests().filter((r) => r.method !== 'GET'), [], 'nothing was sent');
    await context.close();
  });
});

describe('the credentials sheet', () => {
  it('opens once on the live bot without a key; repaints leave it; "Not now" selects the simulation; a mode click re-arms it', async () => {
    const bots = await startBots();
    const { context, page } = await openFromGate(bots);
    await eventually(() => sheetShown(page), { what: 'the sheet' });
    const sheet = await page.evaluate(() => {
      const el = document.querySelector('#picker .cred-sheet');
      el.dataset.seen = '1';
      return {
        width: getComputedStyle(el).width,
        maxHeight: getComputedStyle(el).maxHeight,
        overflowY: getComputedStyle(el).overflowY,
        title: el.querySelector('.cred-sheet-title').textContent,
        text: el.querySelector('.cred-sheet-text').textContent,
        howTo: [el.querySelector('details').open, el.querySelector('summary').textContent, el.querySelectorAll('details .key-steps li').length],
        rows: el.querySelector('#cred-key-pem').rows,
        buttons: [...el.querySelectorAll('button')].map((b) => b.textContent),
      };
    });
    assert.deepEqual(sheet, {
      width: '580px',
      maxHeight: `${Math.floor(860 * 0.88 * 100) / 100}px`,
      overflowY: 'auto',
      title: 'Connect your exchange account',
      text: 'The bot trades through your own account using an API key that you create. Until a key is added the live bot can ' +
        'only simulate — it cannot place an order. Your key is stored on this computer and is never sent anywhere except the exchange.',
      howTo: [true, 'How to make the key on Kalshi', 6],
      rows: 6,
      buttons: ['Load from file…', 'Not now', 'Connect & verify'],
    });
    for (let i = 0; i < 3; i += 1) await withModule(page, 'js/store.js', ({ store }) => store.refresh());
    assert.equal(await page.$$eval('#picker .cred-sheet', (els) => els.length), 1);
    assert.equal(await page.$eval('#picker .cred-sheet', (el) => el.dataset.seen), '1', 'not drawn again');

    await page.fill('#cred-key-id', KEY_ID);
    await page.fill('#cred-key-pem', PEM);
    const fields = [await page.$('#cred-key-id'), await page.$('#cred-key-pem')];
    await page.click('#cred-not-now');
    // The sheet is gone; the host may already show the simulation bot's strategy picker.
    assert.equal(await page.$('#picker .cred-sheet'), null);
    assert.deepEqual(await Promise.all(fields.map((f) => f.evaluate((el) => el.value))), ['', ''], 'its fields emptied');
    await eventually(async () => (await storeState(page)).mode === 'paper', { what: 'the simulation bot' });
    assert.deepEqual(posts(bots.liveFront), []);
    await dismissPicker(page);

    await page.click('#mode-switch button[data-mode="live"]');
    await eventually(() => sheetShown(page), { what: 'the sheet again after a mode click' });
    await context.close();
  });

  it('an empty field is refused in the page: "Both fields are required.", no request', async () => {
    const bots = await startBots();
    const { context, page } = await openFromGate(bots);
    await eventually(() => sheetShown(page), { what: 'the sheet' });
    for (const [id, pem] of [['', PEM], ['   ', PEM], [KEY_ID, '  \n ']]) {
      await page.fill('#cred-key-id', id);
      await page.fill('#cred-key-pem', pem);
      await page.click('#cred-save');
      assert.equal(await textOf(page, 'cred-msg'), 'Both fields are required.');
      assert.equal(await page.$eval('#cred-msg', (el) => el.className), 'cred-msg neg');
    }
    assert.deepEqual([...posts(bots.liveFront), ...posts(bots.simFront)], []);
    assert.equal(await sheetShown(page), true);
    await context.close();
  });

  it('a key the exchange answers 401 shows the engine\'s sentence; posted to the live engine only; nothing stored', async () => {
    const bots = await startBots();
    const { context, page } = await openFromGate(bots);
    await eventually(() => sheetShown(page), { what: 'the sheet' });
    await page.fill('#cred-key-id', 'not-known-there');
    await page.fill('#cred-key-pem', PEM);
    const release = bots.liveFront.hold('POST /credentials');
    await page.click('#cred-save');
    assert.equal(await textOf(page, 'cred-msg'), 'Verifying with the exchange…');
    assert.equal(await page.$eval('#cred-msg', (el) => el.className), 'cred-msg');
    assert.equal(await page.$eval('#cred-save', (b) => b.disabled), true);
    await page.$eval('#cred-save', (b) => b.click()); // a save in progress: nothing more
    release();
    await eventually(async () => (await textOf(page, 'cred-msg')) !== 'Verifying with the exchange…', { what: 'the answer' });
    assert.equal(await textOf(page, 'cred-msg'), REJECTED);
    assert.equal(await sheetShown(page), true, 'the sheet stays open');
    assert.equal(await page.$eval('#cred-save', (b) => b.disabled), false);
    assert.equal(posts(bots.liveFront).length, 1);
    assert.deepEqual(posts(bots.simFront), []);
    assert.equal(storedKey(bots.home), null);
    const balanceReads = (await exchange.requests()).filter((r) => r.api_path === '/portfolio/balance' && r.headers['KALSHI-ACCESS-KEY'] === 'not-known-there');
    assert.ok(balanceReads.length >= 1 && balanceReads.every((r) => r.status === 401));
    await context.close();
  });

  it('a valid key: "Connected.", the sheet closed and emptied; the live engine paused, awaiting a strategy', async (t) => {
    const bots = await startBots();
    const { context, page, consoleText } = await openFromGate(bots);
    await eventually(() => sheetShown(page), { what: 'the sheet' });
    await page.fill('#cred-key-id', KEY_ID);
    await page.fill('#cred-key-pem', PEM);
    const message = await page.$('#cred-msg');
    const area = await page.$('#cred-key-pem');
    await page.click('#cred-save');
    // A live engine that applies the key waits for a strategy, and the picker may take the host next.
    await eventually(async () => !(await sheetShown(page)), { what: 'the sheet to close' });
    assert.equal(await message.evaluate((el) => el.textContent), 'Connected.');
    assert.equal(await area.evaluate((el) => el.value), '');
    assert.equal(await page.$('#picker .cred-sheet'), null);
    assert.deepEqual(posts(bots.liveFront).map((r) => r.body), [{ api_key_id: KEY_ID, private_key_pem: PEM.trim() }]);
    assert.deepEqual(posts(bots.simFront), []);
    assert.equal(storedKey(bots.home).api_key_id, KEY_ID);
    await assertKeyNowhere(page, consoleText);
    for (let i = 0; i < 2; i += 1) await withModule(page, 'js/store.js', ({ store }) => store.refresh());
    assert.equal(await sheetShown(page), false, 'a stored key opens no sheet');

    if (!enginePostServed) {
      t.diagnostic('needs: POST /credentials in the engine (the switch of the live engine to the key)');
      await context.close();
      return;
    }
    const status = await (await bots.live.request('/status')).json();
    assert.deepEqual([status.dry_run, status.paused, status.awaiting_strategy], [false, true, true]);
    await context.close();
  });

  it('with the entry form in the view too, each "Connect & verify" sends its own form\'s fields', async () => {
    const bots = await startBots();
    const { context, page } = await openFromGate(bots);
    await eventually(() => sheetShown(page), { what: 'the sheet' });
    await openView(page);
    await page.$eval('#setup-key-id', (el) => { el.value = 'from-the-view'; });
    await page.$eval('#setup-key-pem', (el, pem) => { el.value = pem; }, PEM);
    await page.fill('#cred-key-id', 'from-the-sheet');
    await page.fill('#cred-key-pem', PEM);
    await page.click('#cred-save');
    await eventually(async () => posts(bots.liveFront).length === 1 && (await textOf(page, 'cred-msg')) === REJECTED, { what: 'the sheet\'s answer' });
    assert.equal(posts(bots.liveFront)[0].body.api_key_id, 'from-the-sheet');
    assert.equal(await textOf(page, 'setup-msg'), '', 'the view\'s form is untouched');
    await page.$eval('#setup-save', (b) => b.click());
    await eventually(async () => (await textOf(page, 'setup-msg')) === REJECTED, { what: 'the view\'s answer' });
    assert.equal(posts(bots.liveFront)[1].body.api_key_id, 'from-the-view');
    await context.close();
  });
});

describe('through the server\'s front', () => {
  async function remotePage(bots, rules) {
    const front = await startServerFront({ live: bots.liveFront.port, paper: bots.simFront.port });
    running.push(() => front.stop());
    await front.rules(rules);
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${front.url}/live/ui/#token=${bots.token}`);
    await eventually(() => isShown(page, 'app'), { what: 'the application' });
    return { front, context, page };
  }

  it('a gateway error from the live path turns to the simulation bot: the entry form', async () => {
    const bots = await startBots();
    const { front, context, page } = await remotePage(bots, {
      '/live/credentials': { reply: { status: 502, body_text: '<html><body><h1>502 Bad Gateway</h1></body></html>' } },
    });
    await openView(page);
    assert.deepEqual((await viewCards(page)).map((c) => c.title), ['Connect your exchange account', 'Making the key on Kalshi']);
    const paths = (await front.requests()).filter((r) => r.path.endsWith('/credentials')).map((r) => r.path);
    assert.deepEqual(paths.slice(0, 2), ['/live/credentials', '/paper/credentials']);
    await context.close();
  });

  it('both paths 502: the error card, the HTML body shown as text', async () => {
    const bots = await startBots();
    const html = '<html><body><h1 id="injected">502 Bad Gateway</h1></body></html>';
    const { context, page } = await remotePage(bots, {
      '/live/credentials': { reply: { status: 502, body_text: html } },
      '/paper/credentials': { reply: { status: 502, body_text: html } },
    });
    await openView(page);
    assert.deepEqual(await viewCards(page), [{ title: 'Connection', text: `ConnectionCouldn't read credential status: HTTP 502 — ${html}` }]);
    assert.equal(await page.$('#view-setup #injected'), null);
    await context.close();
  });

  it('the entry form names this computer once, whatever the store\'s label', async () => {
    const bots = await startBots();
    const labels = [
      ['your OS keychain', 'on this computer in your OS keychain'],
      ['Windows Credential Manager', 'on this computer in Windows Credential Manager'],
      ['a protected file on this computer', 'in a protected file on this computer'],
      [undefined, 'on this computer in your OS keychain'],
    ];
    for (const [label, place] of labels) {
      const status = { configured: false, api_key_id_masked: null, backend: 'keychain', source: 'none', simulation_locked: false };
      const { context, page } = await remotePage(bots, {
        '/live/credentials': { reply: { status: 200, body: label === undefined ? status : { ...status, backend_label: label } } },
      });
      await openView(page);
      assert.match((await viewCards(page))[0].text,
        new RegExp(`Your key is stored ${place} — it is never sent anywhere except to the exchange itself\\.`), String(label));
      await context.close();
    }
  });

  it('the masked key id and the store\'s label are shown as text', async () => {
    const bots = await startBots();
    const { context, page } = await remotePage(bots, {
      '/live/credentials': {
        reply: {
          status: 200,
          body: {
            configured: true, api_key_id_masked: '<img id="inj1" src="x">', backend: 'file',
            backend_label: '<b id="inj2">a file</b>', source: 'file', paper_mode: false, simulation_locked: false, can_trade_live: true,
          },
        },
      },
    });
    await openView(page);
    const values = await page.$$eval('#view-setup .metric-value', (els) => els.map((el) => el.textContent));
    assert.deepEqual(values, ['Connected — trading live', '<img id="inj1" src="x">', '<b id="inj2">a file</b>']);
    assert.match((await viewCards(page))[0].text, /stored in <b id="inj2">a file<\/b> and is never shown again/);
    assert.deepEqual([await page.$('#inj1'), await page.$('#inj2')], [null, null]);
    await context.close();
  });
});

const driver = driverProgram();

describe('a new user in the window, with the desktop\'s driver', { skip: driver ? false : 'needs: marrowind-driver (the desktop build) — not built here' }, () => {
  it('the first Live shows the acceptance screen, then the sheet; the test key connects the live bot', async () => {
    const { home } = engineFolders();
    const ports = new StandInPorts({ home, kalshiHost: exchange.baseUrl });
    const { context, bridge, page } = await windowPage(browser, site, {
      driver: { program: driver, home, env: { ...engineEnv({ home, exchange }), ...FILE_BACKEND }, logFile: path.join(home, 'driver.log') },
      before: (b) => {
        b.transform('get_endpoints', (value) => ports.endpoints(value));
        b.transform('start_engine', (value, args) => ports.port(value, args.mode));
      },
    });
    try {
      await eventually(async () => (await storeState(page)).connected, { timeout: 90000, what: 'the simulation engine' });
      await eventually(async () => !(await isShown(page, 'splash')), { what: 'the splash to go' });
      await dismissPicker(page);
      await page.click('#mode-switch button[data-mode="live"]');
      await eventually(() => page.$('#legal-gate .legal-body h1'), { what: 'the acceptance screen' });
      await page.click('#legal-gate .legal-tab[data-doc="EULA.md"]');
      await eventually(async () => (await page.textContent('#legal-gate .legal-tab[data-doc="EULA.md"]')).endsWith('✓'), { what: 'the licence opened' });
      await page.click('#legal-gate .legal-confirm input');
      await page.click('#legal-gate .legal-actions .btn.primary');
      await eventually(() => sheetShown(page), { timeout: 60000, what: 'the credentials sheet after the live start' });
      assert.equal((await storeState(page)).mode, 'live');

      await page.fill('#cred-key-id', KEY_ID);
      await page.fill('#cred-key-pem', PEM);
      await page.click('#cred-save');
      await eventually(async () => !(await sheetShown(page)), { timeout: 30000, what: 'the sheet to close' });
      assert.equal(storedKey(home).api_key_id, KEY_ID);
      const starts = (await bridge.calls(page)).filter((c) => c.cmd === 'start_engine').map((c) => c.args.mode);
      assert.deepEqual(starts, ['live', 'live'], 'the sheet\'s success step starts (or finds) the live engine');
      // The shell refused the first live start (no key yet); the start after the save runs on the key.
      await eventually(async () => (await storeState(page)).status?.awaiting_strategy === true, { what: 'the live bot waiting for a strategy' });
      const status = (await storeState(page)).status;
      assert.deepEqual([status.dry_run, status.paused], [false, true], 'the live bot on the key, paused');
      assert.equal(await isShown(page, 'err-banner'), false, 'the first start\'s refusal is answered now');
    } finally {
      await context.close();
      await bridge.close();
      await ports.stop();
    }
  });
});
