// Start-up inside the desktop window, in chromium with the stand-in bridge
// and the page's clock: the splash walks its steps while the shell reports
// the engine coming up, the page connects by itself, and the connect gate
// never shows. The page is served at "/" as the window serves its copy.

import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';

import { StandInBridge } from '../fakes/bridge/stand_in.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { advance, eventually, isShown, repliesIn, storeState, textOf } from './support/page.js';
import { deadPort } from './support/ports.js';
import { startStaticServer } from './support/static_server.js';

const LAUNCH_NOTE = 'This is the slow part — it only happens at launch.';
const STILL_STARTING =
  'The trading engine is still starting — this window will connect on its own as soon as it is up.';

let browser;
let exchange;
let sim;
let site;
let silent; // accepts connections and never answers
let silentPort;
let silentConnections = 0;

before(async () => {
  exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  sim = await startEngine({ mode: 'sim', home, dataDir, exchange });
  site = await startStaticServer();
  silent = net.createServer(() => {
    silentConnections += 1;
  });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  silentPort = silent.address().port;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  silent?.close();
  await Promise.all([site?.close(), sim?.stop(), exchange?.stop()]);
});

function endpointsReply({ token = 'tok', sim: simEndpoint = {}, server = null } = {}) {
  const endpoint = (e) => ({ running: false, port: null, url: null, ...e });
  return {
    token,
    sim: endpoint(simEndpoint),
    live: endpoint({}),
    data_dir: '/home/user/Library/Application Support/Quorvane',
    server,
  };
}

const running = (port) => ({ running: true, port, url: port ? `http://127.0.0.1:${port}` : null });

// A window-like page: the stand-in bridge, saved ports that never answer,
// and the page's clock paused before the page loads (setUp: more of the
// context's set-up, before the page opens).
async function windowPage(firstReply, { delay = 0, setUp } = {}) {
  const context = await newContext(browser);
  if (setUp) await setUp(context);
  await context.addInitScript((port) => {
    if (!localStorage.getItem('mw.settings')) {
      localStorage.setItem('mw.settings', JSON.stringify({ livePort: port, simPort: port }));
    }
  }, silentPort);
  const bridge = await StandInBridge.attach(context, { rules: { get_endpoints: { reply: firstReply, delay } } });
  const page = await context.newPage();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.goto(site.url);
  return { context, bridge, page };
}

function splashState(page) {
  return page.evaluate(() => {
    const steps = [...document.querySelectorAll('#splash .splash-step')];
    const visible = steps.filter((s) => !s.classList.contains('hidden'));
    return {
      active: visible.find((s) => s.classList.contains('active'))?.dataset.step ?? null,
      done: visible.filter((s) => s.classList.contains('done')).map((s) => s.dataset.step),
      visible: visible.map((s) => s.dataset.step),
      note: document.querySelector('#splash .splash-note')?.textContent ?? null,
      skipShown: !document.querySelector('#splash .splash-skip')?.classList.contains('hidden'),
    };
  });
}

// Records whether the connect gate is ever shown from now on.
function watchGate(page) {
  return page.evaluate(() => {
    window.__gateShown = !document.getElementById('gate').classList.contains('hidden');
    new MutationObserver(() => {
      if (!document.getElementById('gate').classList.contains('hidden')) window.__gateShown = true;
    }).observe(document.getElementById('gate'), { attributes: true });
  });
}

const gateWasShown = (page) => page.evaluate(() => window.__gateShown);

const endpointCalls = async (bridge, page) =>
  (await bridge.calls(page)).filter((c) => c.cmd === 'get_endpoints').length;

describe('start-up in the desktop window', () => {
  it('walks shell → token → engine → port (note) → connect for a port after 16 s, without the gate', async () => {
    const { context, bridge, page } = await windowPage(endpointsReply({ token: null }), { delay: 500 });
    await eventually(async () => (await splashState(page)).active === 'shell', { what: 'the shell step' });
    await watchGate(page);
    assert.equal(await isShown(page, 'splash'), true);
    assert.equal(await isShown(page, 'app'), true);
    assert.deepEqual((await splashState(page)).visible, ['shell', 'token', 'engine', 'port', 'connect']);
    assert.equal(await page.textContent('#splash .splash-sub'), 'Getting your bot ready…');

    // The first reply's 500 ms run from the call, once the bridge has its rules.
    await eventually(async () => (await endpointCalls(bridge, page)) === 1, { what: 'the first get_endpoints' });
    await page.clock.runFor(500);
    assert.equal((await splashState(page)).active, 'token');

    await bridge.reply('get_endpoints', endpointsReply({ token: sim.token }));
    await page.clock.runFor(1000);
    assert.equal((await splashState(page)).active, 'engine');

    await bridge.reply('get_endpoints', endpointsReply({ token: sim.token, sim: running(null) }));
    await page.clock.runFor(1000);
    let state = await splashState(page);
    assert.deepEqual([state.active, state.note], ['port', LAUNCH_NOTE]);
    assert.deepEqual(state.done, ['shell', 'token', 'engine']);

    await advance(page, 13000);
    state = await splashState(page);
    assert.deepEqual([state.active, state.note, state.skipShown], ['port', LAUNCH_NOTE, false]);
    assert.match(await page.textContent('#splash .splash-elapsed'), /^15s$/);

    await bridge.reply('get_endpoints', endpointsReply({ token: sim.token, sim: running(sim.port) }));
    await page.clock.runFor(1000);
    await eventually(async () => (await splashState(page)).done.length === 5, { what: 'the splash to finish' });
    state = await splashState(page);
    assert.equal(state.note, '', 'the launch note is cleared');

    const s = await storeState(page);
    assert.equal(s.mode, 'paper');
    assert.deepEqual(
      { host: s.settings.host, simPort: s.settings.simPort, token: s.settings.token, remote: s.settings.remote },
      { host: '127.0.0.1', simPort: sim.port, token: sim.token, remote: null },
    );
    assert.equal(s.baseUrl, sim.url);
    assert.notEqual(s.lastError, STILL_STARTING);

    // Finished, it fades at once: nothing more is waited for.
    assert.equal(await page.evaluate(() => document.getElementById('splash').classList.contains('fading')), true);
    await page.clock.runFor(260);
    assert.equal(await isShown(page, 'splash'), false);
    assert.equal(await gateWasShown(page), false);
    assert.equal(await isShown(page, 'app'), true);
    await context.close();
  });

  it('asks again as soon as the shell reports the engine ready, without waiting out the pause', async () => {
    const { context, bridge, page } = await windowPage(endpointsReply({ token: sim.token, sim: running(null) }));
    await eventually(async () => (await splashState(page)).active === 'port', { what: 'the port step' });
    assert.equal(await endpointCalls(bridge, page), 1);
    await bridge.reply('get_endpoints', endpointsReply({ token: sim.token, sim: running(sim.port) }));
    await bridge.emit('engine://ready', { mode: 'simulation' });
    // The page's clock stands still: only the event can have started the second attempt.
    await eventually(async () => (await endpointCalls(bridge, page)) >= 2, { what: 'the second get_endpoints' });
    await eventually(async () => (await splashState(page)).done.length === 5, { what: 'the splash to finish' });
    assert.equal((await storeState(page)).settings.simPort, sim.port);
    await context.close();
  });

  it('an engine reported ready during an attempt cuts the pause after it short', async () => {
    const { context, bridge, page } = await windowPage(endpointsReply({ token: sim.token, sim: running(null) }), { delay: 500 });
    await eventually(async () => (await endpointCalls(bridge, page)) === 1, { what: 'the first get_endpoints' });
    await bridge.emit('engine://ready', { mode: 'simulation' }); // while the first reply is on its way
    await bridge.reply('get_endpoints', endpointsReply({ token: sim.token, sim: running(sim.port) }));
    await page.clock.runFor(500); // the first reply (no port) arrives
    await eventually(async () => (await endpointCalls(bridge, page)) >= 2, { what: 'the second get_endpoints' });
    await eventually(async () => (await splashState(page)).done.length === 5, { what: 'the splash to finish' });
    await context.close();
  });

  it('fades the splash once the first poll is in, while the credential status is still being read', async () => {
    const held = []; // the page's reads of /credentials, never answered until the end
    const { context, page } = await windowPage(endpointsReply({ token: sim.token, sim: running(sim.port) }), {
      setUp: (c) => c.route('**/credentials', (route) => held.push(route)),
    });
    await eventually(async () => (await splashState(page)).done.length === 5, { what: 'the splash to finish' });
    assert.equal(await page.evaluate(() => document.getElementById('splash').classList.contains('fading')), true);
    const s = await storeState(page);
    assert.equal(s.connected, true);
    assert.equal(typeof s.status.balance, 'number');
    assert.notEqual(await textOf(page, 'qs-balance'), '—');
    assert.ok(held.length >= 1, 'the credential status was asked for beside the first poll');
    await Promise.all(held.map((route) => route.abort()));
    await context.close();
  });

  it('polls once as the splash finishes; the next poll comes a poll interval later', async () => {
    const { context, page } = await windowPage(endpointsReply({ token: sim.token, sim: running(sim.port) }));
    const statusReads = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/status') statusReads.push(request.url());
    });
    await eventually(async () => (await splashState(page)).done.length === 5, { what: 'the splash to finish' });
    await repliesIn(page);
    assert.equal(statusReads.length, 1, 'the first refresh is the poll timer\'s first read');
    await advance(page, 5000);
    await eventually(() => statusReads.length === 2, { what: 'the next poll' });
    await context.close();
  });

  it('after 60 attempts without a port shows the app offline, and nothing reaches the saved ports', async () => {
    const connectionsBefore = silentConnections;
    const { context, bridge, page } = await windowPage(endpointsReply({ sim: running(null) }));
    await eventually(async () => (await splashState(page)).active === 'port', { what: 'the port step' });
    await watchGate(page);
    await advance(page, 58000);
    assert.equal(await isShown(page, 'splash'), true);
    assert.equal(await endpointCalls(bridge, page), 59);
    await advance(page, 1000);
    assert.equal(await endpointCalls(bridge, page), 60);
    await page.clock.runFor(1000);
    // No port from the shell: the poll sends nothing, and its failure replaces the starting note at once.
    await eventually(async () => (await storeState(page)).lastError === 'Cannot reach bot', { what: 'the first poll' });
    const s = await storeState(page);
    assert.deepEqual([s.mode, s.connected, s.lastErrorFromPoll], ['paper', false, true]);
    assert.equal(await textOf(page, 'conn-text'), 'Simulation bot offline');
    assert.equal(await isShown(page, 'err-banner'), false, 'poll errors stay out of the banner while offline');
    await page.clock.runFor(260);
    assert.equal(await isShown(page, 'splash'), false);
    // The first offline paint re-syncs the ports once; the attempts themselves have ended.
    assert.equal(await endpointCalls(bridge, page), 61, 'the attempts have ended');

    await advance(page, 17000); // more polls, and the re-syncs of their paints
    assert.equal((await storeState(page)).lastError, 'Cannot reach bot');
    assert.equal(silentConnections, connectionsBefore, 'the ports saved earlier received nothing');
    assert.equal(await gateWasShown(page), false);
    await context.close();
  });

  it('adopts a server named in the reply at once, without waiting for a local port', async () => {
    const url = `http://127.0.0.1:${await deadPort()}`;
    const server = { host: 'root@203.0.113.7', url, token: 'server-token', version: '0.1.11', installed_at: 1, https_ok: false };
    const { context, bridge, page } = await windowPage(endpointsReply({ token: null, server }));
    await eventually(async () => (await splashState(page)).done.length === 5, { what: 'the splash to finish' });
    const s = await storeState(page);
    assert.deepEqual(s.settings.remote, { url, token: 'server-token' });
    assert.deepEqual([s.mode, s.baseUrl], ['paper', `${url}/paper`]);
    // One attempt (adopting the server from its reply) and the re-sync of the first paint (the
    // server does not answer).
    assert.equal(await endpointCalls(bridge, page), 2, 'one attempt, adopting from its reply');
    await context.close();
  });

  it('offers "Continue anyway" from 45 s; pressing it ends the attempts and shows the app', async () => {
    const { context, bridge, page } = await windowPage(endpointsReply({ token: null }));
    await eventually(async () => (await splashState(page)).active === 'token', { what: 'the token step' });
    await advance(page, 19000);
    assert.notEqual((await splashState(page)).note, 'Still working — the first launch after an update takes longer.');
    await page.clock.runFor(1000);
    assert.equal((await splashState(page)).note, 'Still working — the first launch after an update takes longer.');
    await advance(page, 24000);
    assert.equal((await splashState(page)).skipShown, false);
    await page.clock.runFor(1000);
    assert.equal((await splashState(page)).skipShown, true);

    await page.click('#splash .splash-skip');
    const callsAtSkip = await endpointCalls(bridge, page);
    await page.clock.runFor(260);
    assert.equal(await isShown(page, 'splash'), false);
    await advance(page, 5000, { settle: false }); // the saved port never answers
    assert.ok((await endpointCalls(bridge, page)) <= callsAtSkip + 1, 'no attempt after the one in flight');
    const s = await storeState(page);
    assert.equal(s.mode, 'paper');
    assert.notEqual(s.lastError, STILL_STARTING);
    assert.equal(await isShown(page, 'app'), true);
    assert.equal(await isShown(page, 'gate'), false);
    await context.close();
  });
});
