// The server screen with a saved server, in the window (the stand-in bridge
// scripting the shell's server commands) and serverfront with two real
// engines playing the server: health, restarts, the live bot's log, the
// update, the phone link and its QR code, leaving the server; and the view
// a browser at the server shows.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { browserPage, dismissPicker } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { startEnginePair } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { advance, eventually, isShown, storeState } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import {
  PUBLIC_KEY,
  calls,
  dialog,
  localEndpoints,
  openServerScreen,
  serverRecord,
  serverView,
  viewWorking,
} from './support/server_screen.js';
import { startStaticServer } from './support/static_server.js';
import { tempDir } from './support/temp.js';

let browser;
let exchange;
let bots;
let front;
let site;
let local; // the engines behind fronts that stand in for routes a build may not serve yet

before(async () => {
  exchange = await startFakeExchange();
  bots = await startEnginePair({ exchange });
  local = { token: bots.token, sim: await startStandInFront(bots.sim), live: await startStandInFront(bots.live) };
  front = await startServerFront({ live: local.live.port, paper: local.sim.port });
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), front?.stop(), local?.sim.stop(), local?.live.stop(), bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
});

// What the engines send a page from another origin; a canned reply of the
// front needs them to be read at all.
const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Allow-Methods': 'GET, OPTIONS',
};

async function frontRules(rules = {}) {
  await front.reset();
  await front.rules(rules);
}

const NEITHER = 'Neither bot is answering over https. Check the server is switched on, then Restart.';
const CERTIFICATE =
  'The server’s secure address isn’t ready yet — the certificate can take a few minutes after installing. ' +
  'Check again shortly.';

async function press(page, label) {
  await page.click(`#view-server button:text-is("${label}")`);
}

const liveStatusReads = async () =>
  (await front.requests()).filter((r) => r.method === 'GET' && r.path === '/live/status').length;

// Counts the page's requests for the QR-code generator (the resource-timing
// buffer of a long-polling page fills up, so it cannot tell).
function countGeneratorLoads(context) {
  const seen = { loads: 0 };
  context.on('request', (request) => {
    if (request.url().includes('vendor/qrcode.js')) seen.loads += 1;
  });
  return seen;
}

// Presses "Check again" and waits for the check and its redraw.
async function checkAgain(page) {
  const before = await liveStatusReads();
  await press(page, 'Check again');
  await eventually(async () => (await liveStatusReads()) > before, { what: 'the health reads' });
  await eventually(async () => !(await viewWorking(page)), { what: 'the check to end' });
  return serverView(page);
}

function money(n) {
  return `$${n.toFixed(2)}`;
}

describe('the connected view', () => {
  it('reads each bot\'s health from the server with the record\'s token', async () => {
    await frontRules();
    const record = serverRecord(front, bots.token);
    const { context, page } = await openServerScreen(browser, site, local, { record });
    await eventually(async () => (await serverView(page)).paper !== '…', { what: 'the first health check' });
    let view = await serverView(page);
    // Fresh engines: both wait for a strategy; the live one has no key, which comes first.
    assert.deepEqual([view.live, view.liveClass, view.paper, view.paperClass], ['no Kalshi key yet', '', 'waiting for a strategy', '']);
    // The browser's CORS preflights (OPTIONS) carry no token; every read does.
    const reads = (await front.requests()).filter((r) => r.method === 'GET' && (r.path === '/live/status' || r.path === '/paper/status'));
    assert.ok(reads.some((r) => r.path === '/live/status'));
    for (const r of reads) assert.equal(r.headers.authorization, `Bearer ${bots.token}`);

    await bots.sim.request('/config', { method: 'PATCH', body: { strategy: 'market_favorites' } });
    await bots.sim.request('/resume', { method: 'POST' });
    await bots.live.request('/resume', { method: 'POST' });
    const simStatus = await (await bots.sim.request('/status')).json();
    view = await checkAgain(page);
    const simValue = simStatus.account_value ?? simStatus.balance;
    assert.deepEqual([view.live, view.paper, view.paperClass], ['no Kalshi key yet', `running · ${money(simValue)}`, 'pos']);

    await bots.sim.request('/pause', { method: 'POST' });
    await bots.live.request('/pause', { method: 'POST' });
    view = await checkAgain(page);
    assert.deepEqual([view.live, view.paper], ['no Kalshi key yet', 'paused'], 'a live bot without a key reads so even paused');
    await bots.sim.request('/resume', { method: 'POST' });

    // A live bot with its key, as the server's front reports it.
    await frontRules({ '/live/status': { reply: { body: { dry_run: false, paused: false, balance: 41.5, account_value: 97.25 }, headers: CORS } } });
    view = await checkAgain(page);
    assert.deepEqual([view.live, view.liveClass, view.paperClass], ['running · $97.25', 'pos', 'pos']);
    assert.equal(view.healthError, null);

    // One bot down: only its figure says so.
    await frontRules({ '/live/status': { reply: { status: 502, body_text: '<html>bad gateway</html>', headers: CORS } } });
    view = await checkAgain(page);
    assert.deepEqual([view.live, view.liveClass, view.healthError], ['not answering', 'neg', null]);

    // Both down: the overall notice by https_ok.
    const down = { reply: { status: 502, headers: CORS } };
    const bothDown = { '/live/status': down, '/paper/status': down };
    await frontRules(bothDown);
    view = await checkAgain(page);
    assert.deepEqual([view.live, view.paper, view.healthError], ['not answering', 'not answering', NEITHER]);
    await context.close();

    await frontRules();
    const pending = serverRecord(front, bots.token, { https_ok: false });
    const second = await openServerScreen(browser, site, local, { record: pending });
    await eventually(async () => (await serverView(second.page)).paper !== '…', { what: 'the first health check' });
    assert.equal((await serverView(second.page)).healthError, null);
    await frontRules(bothDown);
    view = await checkAgain(second.page);
    assert.deepEqual([view.live, view.paper, view.healthError], ['not answering', 'not answering', CERTIFICATE]);
    await second.context.close();
    await frontRules();
  });

  it('shows the record, its texts and the phone link, escaping what the server reports', async () => {
    await frontRules();
    const record = serverRecord(front, 'tok+en/1=', { host: 'root@<b>srv</b>', version: '' });
    let generator;
    const { context, page } = await openServerScreen(browser, site, local, {
      record,
      setUp: (c) => {
        generator = countGeneratorLoads(c);
      },
    });
    const view = await serverView(page);
    assert.equal(
      view.intro,
      'Your bots run on your server, so they keep going with this computer off. This app is the remote control — every tab shows the server\'s bots.',
    );
    assert.deepEqual(view.titles, ['Your server', 'Your Kalshi key', 'On your phone', 'Stop using the server']);
    const figures = await page.$$eval('#view-server .metric', (m) => m.map((el) => [el.querySelector('.metric-label').textContent, el.querySelector('.metric-value').textContent]));
    assert.deepEqual(figures.slice(0, 2), [['Address', 'root@<b>srv</b>'], ['Program version', '?']]);
    assert.deepEqual(figures.slice(2).map((f) => f[0]), ['Live bot', 'Simulation bot']);
    assert.equal(await page.$$eval('#view-server .metric b', (b) => b.length), 0);
    assert.deepEqual(
      await page.$$eval('#view-server .srv-actions button', (b) => b.map((el) => el.textContent)),
      ['Check again', 'Restart the live bot', 'Restart the simulation bot', "Show the live bot's server log", "Update the server's program"],
    );
    assert.equal(view.phoneLink, `${front.url}/live/ui/#token=tok%2Ben%2F1%3D`);
    assert.equal(await page.textContent('#srv-qr summary'), 'Show the code to scan');
    assert.equal(await page.$eval('#srv-qr', (d) => d.open), false);
    assert.equal(await page.innerHTML('#srv-qr-body'), '', 'no code until the fold-out opens');
    assert.deepEqual(
      await page.$$eval('#view-server .notice.amber', (n) => n.map((el) => el.textContent)).then((t) => t.at(-1)),
      "The code and the link contain your bots' password. Show them only to your own phone, send the link only to yourself (AirDrop, a note to yourself) — anyone who has it can control the bots.",
    );
    const bold = await page.$$eval('#view-server .card-note b', (b) => b.map((el) => el.textContent));
    assert.deepEqual(bold, ['Connection', 'Quorvane', '+', 'Move the bots back here', 'Forget this server']);
    assert.equal(generator.loads, 0, 'the generator is loaded only for a code');
    await context.close();
  });

  it('draws a QR code that decodes to the phone link, keeps the fold-out open, and the link opens the live bot', async () => {
    await frontRules();
    const record = serverRecord(front, bots.token);
    const { context, page } = await openServerScreen(browser, site, local, {
      record,
      setUp: (c) => c.grantPermissions(['clipboard-read', 'clipboard-write']),
    });
    const link = `${front.url}/live/ui/#token=${encodeURIComponent(bots.token)}`;
    assert.equal((await serverView(page)).phoneLink, link);
    await page.click('#srv-qr summary');
    await eventually(() => page.$('#srv-qr-body svg'), { what: 'the code' });
    const box = await page.$eval('#srv-qr-body svg', (svg) => [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height]);
    assert.deepEqual(box.map(Math.round), [220, 220]);
    const shot = path.join(tempDir('qr'), 'code.png');
    await page.locator('#srv-qr-body svg').screenshot({ path: shot });
    assert.equal(execFileSync('zbarimg', ['--raw', '-q', shot], { encoding: 'utf8' }).trim(), link);

    await checkAgain(page);
    assert.equal(await page.$eval('#srv-qr', (d) => d.open), true, 'the fold-out stays open across redraws');
    assert.ok(await page.$('#srv-qr-body svg'));

    await page.click('#view-server button:text-is("Copy link")');
    await eventually(async () => (await page.textContent('#srv-copy-link')) === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
    await page.clock.runFor(1600);
    assert.equal(await page.textContent('#srv-copy-link'), 'Copy link');
    assert.deepEqual(context.problems, []);
    await context.close();

    const phone = await newContext(browser);
    const phonePage = await phone.newPage();
    await phonePage.goto(link);
    await eventually(() => isShown(phonePage, 'app'), { what: 'the live bot on the phone' });
    assert.equal(await isShown(phonePage, 'gate'), false);
    await eventually(async () => (await storeState(phonePage)).connected, { what: 'the phone to connect' });
    const s = await storeState(phonePage);
    assert.deepEqual([s.mode, s.baseUrl], ['live', `${front.url}/live`]);
    await phone.close();
  });

  it('keeps the fold-out open when the view redraws between the press and its toggle event', async () => {
    await frontRules();
    const { context, page } = await openServerScreen(browser, site, local, { record: serverRecord(front, bots.token) });
    // "Check again" redraws at once, before the queued toggle event is seen.
    await page.evaluate(() => {
      document.querySelector('#srv-qr summary').click();
      [...document.querySelectorAll('#view-server .srv-actions button')].find((b) => b.textContent === 'Check again').click();
    });
    await eventually(() => page.$('#srv-qr-body svg'), { what: 'the code' });
    assert.equal(await page.$eval('#srv-qr', (d) => d.open), true);
    await context.close();
  });

  it('leaves the code\'s body empty for a token no symbol holds, or without the generator', async () => {
    await frontRules();
    const long = serverRecord(front, 'x'.repeat(3000));
    let generator;
    const first = await openServerScreen(browser, site, local, {
      record: long,
      setUp: (c) => {
        generator = countGeneratorLoads(c);
      },
    });
    await first.page.click('#srv-qr summary');
    await eventually(() => generator.loads > 0, { what: 'the generator' });
    await checkAgain(first.page);
    assert.equal(await first.page.innerHTML('#srv-qr-body'), '');
    assert.equal((await serverView(first.page)).phoneLink.length, `${front.url}/live/ui/#token=`.length + 3000);
    // The made-up token reads 401 from the bots; nothing else went wrong.
    assert.deepEqual(first.context.problems.filter((p) => !p.includes('401')), []);
    await first.context.close();

    const second = await openServerScreen(browser, site, local, {
      record: serverRecord(front, bots.token),
      setUp: (c) => c.route('**/vendor/qrcode.js', (route) => route.fulfill({ status: 404, body: '' })),
    });
    await second.page.click('#srv-qr summary');
    await checkAgain(second.page);
    assert.equal(await second.page.innerHTML('#srv-qr-body'), '');
    assert.equal(await second.page.$eval('#srv-qr', (d) => d.open), true);
    assert.deepEqual(second.context.problems.filter((p) => !p.includes('404')), [], 'only the missing file');
    await second.context.close();
  });
});

describe('control actions', () => {
  it('restarts the simulation bot and checks the health again 4 s later', async () => {
    await frontRules();
    const record = serverRecord(front, bots.token);
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      record,
      rules: { server_control: { reply: 'restarted\n' } },
    });
    await eventually(async () => (await serverView(page)).paper !== '…');
    const before = await liveStatusReads();
    await press(page, 'Restart the simulation bot');
    await eventually(async () => (await serverView(page)).result, { what: 'the result' });
    assert.deepEqual((await serverView(page)).result, { text: 'The simulation bot restarted on the server.', red: false });
    assert.deepEqual((await calls(bridge, page, 'server_control')).map((c) => c.args), [{ mode: 'paper', action: 'restart' }]);
    await page.clock.runFor(3990);
    assert.equal(await liveStatusReads(), before);
    await page.clock.runFor(20);
    await eventually(async () => (await liveStatusReads()) === before + 1, { what: 'the later health check' });

    await press(page, 'Restart the live bot');
    await eventually(async () => (await serverView(page)).result?.text === 'The live bot restarted on the server.');
    assert.deepEqual((await calls(bridge, page, 'server_control')).at(-1).args, { mode: 'live', action: 'restart' });
    await context.close();
  });

  it('shows the live bot\'s server log as text, "(empty)" for none, and a rejection in red', async () => {
    await frontRules();
    const log = '12:00:01 [INFO] <b>scan</b> 14 markets\n--- service ---\nStarted marrowind-live.\n';
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      record: serverRecord(front, bots.token),
      rules: { server_control: { reply: log } },
    });
    await press(page, "Show the live bot's server log");
    await eventually(async () => (await serverView(page)).botLog === log, { what: 'the log' });
    assert.equal(await page.$$eval('#srv-bot-log b', (b) => b.length), 0);
    assert.deepEqual((await calls(bridge, page, 'server_control')).map((c) => c.args), [{ mode: 'live', action: 'log' }]);

    await bridge.reply('server_control', '');
    await press(page, "Show the live bot's server log");
    await eventually(async () => (await serverView(page)).botLog === '(empty)');

    await bridge.reject('server_control', 'The server said: <i>Failed to restart</i> marrowind-paper.service');
    await press(page, 'Restart the simulation bot');
    await eventually(async () => (await serverView(page)).result?.red, { what: 'the rejection' });
    const view = await serverView(page);
    assert.deepEqual(view.result, { text: 'The server said: <i>Failed to restart</i> marrowind-paper.service', red: true });
    assert.equal(view.botLog, null, 'the log went with the new action');
    await context.close();
  });

  it('updates the server\'s program after only its own question, with bring off', async () => {
    await frontRules();
    const record = serverRecord(front, bots.token);
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      record,
      rules: {
        server_install: { reply: { ...record, version: '2.0.0' }, delay: 2000 },
        server_log: { reply: '==> updating\nMARROWIND_TOKEN=secret\n' },
      },
    });
    await press(page, "Update the server's program");
    const question = await dialog(page);
    assert.deepEqual([question.title, question.body, question.ok], [
      'Update the program on your server?',
      'The server gets this app’s version of the bot. Both bots restart once (about 15 seconds); their settings, trades and your key on the server are not touched.',
      'Update',
    ]);
    await page.click('#modal-ok');
    await eventually(async () => (await calls(bridge, page, 'server_install')).length === 1, { what: 'the update' });
    assert.equal(await isShown(page, 'modal'), false, 'no install question');
    assert.deepEqual((await calls(bridge, page, 'server_install'))[0].args, { host: record.host, bring: false });
    await page.clock.runFor(1000);
    await eventually(async () => (await serverView(page)).installLog === '==> updating', { what: 'the output' });
    assert.equal(await page.$eval('#view-server button:text-is("Restart the live bot")', (b) => b.disabled), true);
    await advance(page, 1500, { step: 500 });
    await eventually(async () => (await serverView(page)).result?.text === 'Updated. The server runs version 2.0.0.');
    const view = await serverView(page);
    assert.equal(view.result.red, false);
    assert.equal(view.installLog, null);
    const figures = await page.$$eval('#view-server .metric-value', (m) => m.map((el) => el.textContent));
    assert.equal(figures[1], '2.0.0');
    await context.close();
  });

  it('refuses an update to a private host as an install would', async () => {
    await frontRules();
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      record: serverRecord(front, bots.token, { host: 'root@10.1.2.3:22' }),
    });
    await press(page, "Update the server's program");
    await dialog(page);
    await page.click('#modal-ok');
    await eventually(async () => (await serverView(page)).result?.red);
    assert.match((await serverView(page)).result.text, /^10\.1\.2\.3 is a private address — /);
    assert.deepEqual(await calls(bridge, page, 'server_install'), []);
    await context.close();
  });
});

describe('leaving the server', () => {
  it('forgets it: the remote is cleared and the page waits for the local simulation port', async () => {
    await frontRules();
    const record = serverRecord(front, bots.token);
    const reply = 'This app has forgotten the server. Anything still running there keeps running.';
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      record,
      rules: { server_disconnect: { reply, delay: 300 } },
    });
    await press(page, 'Forget this server');
    const question = await dialog(page);
    assert.equal(question.title, 'Forget this server?');
    assert.equal(question.ok, 'Forget it');
    assert.equal(question.danger, true);
    assert.match(question.bodyHtml, /<b>Anything running there keeps running — including a live bot trading your account\.<\/b>/);
    await page.click('#modal-cancel');
    assert.deepEqual(await calls(bridge, page, 'server_disconnect'), []);

    const keysBefore = (await calls(bridge, page, 'server_key')).length;
    await bridge.reply('get_endpoints', localEndpoints(local, { simPort: null }));
    await press(page, 'Forget this server');
    await dialog(page);
    await page.click('#modal-ok');
    await eventually(() => page.$('#view-server button[disabled]:text-is("Forget this server")'), { what: 'the buttons disabled' });
    assert.equal(await page.$eval('#view-server button:text-is("Move the bots back here")', (b) => b.disabled), true);
    await page.clock.runFor(300);
    await eventually(async () => (await storeState(page)).settings.remote === null, { what: 'the remote cleared' });
    assert.deepEqual((await calls(bridge, page, 'server_disconnect')).map((c) => c.args), [{ moveBack: false }]);
    assert.equal((await calls(bridge, page, 'server_key')).length, keysBefore + 1, 'the key fetched again');

    const endpointReads = async () => (await calls(bridge, page, 'get_endpoints')).length;
    const waiting = await endpointReads();
    await advance(page, 5000);
    assert.ok((await endpointReads()) >= waiting + 4, 'it keeps asking for the local simulation port');
    assert.ok(await page.$('#srv-phone-link'), 'still working on the connected view');
    await bridge.reply('get_endpoints', localEndpoints(local));
    await advance(page, 1000, { step: 500 });
    await eventually(() => page.$('#srv-install'), { what: 'the set-up view' });
    assert.deepEqual((await serverView(page)).result, { text: reply, red: false });
    assert.equal(await page.textContent('#srv-key'), PUBLIC_KEY);
    const s = await storeState(page);
    assert.deepEqual([s.settings.remote, s.settings.simPort, s.baseUrl], [null, local.sim.port, local.sim.url]);
    await eventually(async () => (await storeState(page)).connected, { what: 'the local simulation bot' });
    await context.close();
  });

  it('keeps the server when moving back fails, and says why in red', async () => {
    await frontRules();
    const record = serverRecord(front, bots.token);
    const reason = "couldn't stop the bots on the server, so nothing was moved: The server connection dropped.";
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      record,
      rules: { server_disconnect: { reject: reason, asError: true } },
    });
    await press(page, 'Move the bots back here');
    const question = await dialog(page);
    assert.deepEqual([question.title, question.ok, question.danger], ['Move the bots back to this computer?', 'Move them back', false]);
    assert.equal(
      question.body,
      'The bots stop on the server, and their state — settings, history and open positions — is copied back here. They then run on this computer, and stop whenever it sleeps.',
    );
    await page.click('#modal-ok');
    await eventually(async () => (await serverView(page)).result, { what: 'the rejection' });
    assert.deepEqual((await serverView(page)).result, { text: reason, red: true });
    assert.deepEqual((await calls(bridge, page, 'server_disconnect')).map((c) => c.args), [{ moveBack: true }]);
    assert.ok(await page.$('#srv-phone-link'), 'the connected view stays');
    assert.equal(await page.$eval('#view-server button:text-is("Move the bots back here")', (b) => b.disabled), false);
    assert.deepEqual((await storeState(page)).settings.remote, { url: record.url, token: bots.token });
    await context.close();
  });
});

describe('in a browser', () => {
  it('only explains, and names the server it is looking at', async () => {
    await frontRules();
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${front.url}/paper/ui/#token=${encodeURIComponent(bots.token)}`);
    await eventually(() => isShown(page, 'app'));
    await dismissPicker(page);
    await page.click('#nav button[data-view="server"]');
    await eventually(() => page.$('#view-server .card'), { what: 'the card' });
    const view = await serverView(page);
    assert.equal(view.intro, 'Putting Marrowind on a server is done from the desktop app (this tab there walks you through it).');
    assert.deepEqual(view.titles, ["You're looking at your server"]);
    const host = new URL(front.url).host;
    assert.equal(
      await page.textContent('#view-server .card-note'),
      `This page is being served by the bots on ${host}. Everything works the same as in the app — changes you make here go straight to the server.`,
    );
    assert.equal(await page.textContent('#view-server .card-note b'), host);
    await context.close();

    const plain = await browserPage(browser, site, { sim: local.sim, live: local.live, token: bots.token });
    await dismissPicker(plain.page);
    await plain.page.click('#nav button[data-view="server"]');
    await eventually(() => plain.page.$('#view-server .tab-intro'));
    assert.deepEqual((await serverView(plain.page)).titles, []);
    await plain.context.close();
  });
});
