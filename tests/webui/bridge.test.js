// The page's side of the desktop bridge: outside the window every wrapper
// gives an empty answer or "not running in the desktop app"; inside it each
// wrapper sends exactly its keys, rejections reach the caller bare, events
// arrive, and autoConfigure points the store at what the shell reports.
// With the desktop's headless driver built, the same calls reach real
// commands and engines.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { StandInBridge } from '../fakes/bridge/stand_in.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineEnv, engineFolders, readToken } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown, storeState, textOf, withModule } from './support/page.js';
import { driverProgram } from './support/paths.js';
import { deadPort } from './support/ports.js';
import { startStaticServer } from './support/static_server.js';

let browser;
let site;
let nowhere;

before(async () => {
  site = await startStaticServer();
  nowhere = await deadPort();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const bridgeCall = (page, fn, ...args) => withModule(page, 'js/bridge.js', fn, ...args);

// Every wrapper called once; each settles to {ok} or {err: <the reason as text>, kind}.
const ALL_WRAPPERS = async (m) => {
  const settle = (p) => p.then(
    (ok) => ({ ok }),
    (e) => ({ err: typeof e === 'string' ? e : String(e), kind: typeof e }),
  );
  return {
    endpoints: await settle(m.endpoints()),
    startEngine: await settle(m.startEngine('sim')),
    stopEngine: await settle(m.stopEngine('live')),
    resetSimulation: await settle(m.resetSimulation(250)),
    serverKey: await settle(m.serverKey()),
    serverLog: await settle(m.serverLog()),
    serverInfo: await settle(m.serverInfo()),
    serverInstall: await settle(m.serverInstall('root@203.0.113.7', true)),
    serverControl: await settle(m.serverControl('paper', 'restart')),
    serverDisconnect: await settle(m.serverDisconnect(false)),
    checkUpdate: await settle(m.checkUpdate()),
    installUpdate: await settle(m.installUpdate()),
  };
};

describe('in a plain browser', () => {
  it('finds no bridge: null answers, refusals, a do-nothing subscription, no configuration', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(site.url);
    await eventually(() => isShown(page, 'gate'));
    const results = await bridgeCall(page, ALL_WRAPPERS);
    const refusal = { err: 'not running in the desktop app', kind: 'string' };
    assert.deepEqual(results, {
      endpoints: { ok: null }, startEngine: refusal, stopEngine: refusal, resetSimulation: refusal,
      serverKey: refusal, serverLog: refusal, serverInfo: refusal, serverInstall: refusal,
      serverControl: refusal, serverDisconnect: refusal, checkUpdate: { ok: null }, installUpdate: refusal,
    });
    const rest = await withModule(page, 'js/bridge.js', async (m) => {
      const { store } = await import(new URL('js/store.js', document.baseURI).href);
      const unlisten = await m.onUpdateProgress(() => {});
      return { inShell: m.inShell(), unlisten: typeof unlisten, configured: await m.autoConfigure(store, false) };
    });
    assert.deepEqual(rest, { inShell: false, unlisten: 'function', configured: false });
    await context.close();
  });
});

describe('inside the window (stand-in bridge, scripted)', () => {
  // A window page whose boot ends at once (a simulation port on which
  // nothing listens), so that its own calls are over before the test's.
  async function windowPage({ shape = 'both' } = {}) {
    const context = await newContext(browser);
    const sim = { running: true, port: nowhere, url: `http://127.0.0.1:${nowhere}` };
    const live = { running: false, port: null, url: null };
    const bridge = await StandInBridge.attach(context, {
      shape,
      rules: { get_endpoints: { reply: { token: 't', sim, live, data_dir: '/d', server: null } } },
    });
    const page = await context.newPage();
    await page.goto(site.url);
    await eventually(async () => (await storeState(page)).settings.simPort === nowhere, { what: 'the window boot' });
    await eventually(async () => !(await isShown(page, 'splash')), { what: 'the splash to end' });
    return { context, bridge, page };
  }

  it('sends each command with exactly its keys and passes rejections on bare', async () => {
    const sentence = 'Your bots run on your server (203.0.113.7), so this app doesn\'t run its own.';
    const { context, bridge, page } = await windowPage();
    for (const cmd of ['start_engine', 'stop_engine', 'reset_simulation', 'server_key', 'server_log', 'server_info',
      'server_install', 'server_control', 'server_disconnect', 'install_update']) {
      await bridge.reject(cmd, sentence);
    }
    await bridge.reject('get_endpoints', 'boom');
    await bridge.reject('check_update', 'the updater failed', { asError: true });
    const before = (await bridge.calls(page)).length;
    const results = await bridgeCall(page, ALL_WRAPPERS);
    const bare = { err: sentence, kind: 'string' };
    assert.deepEqual(results, {
      endpoints: { ok: null }, startEngine: bare, stopEngine: bare, resetSimulation: bare, serverKey: bare,
      serverLog: bare, serverInfo: bare, serverInstall: bare, serverControl: bare, serverDisconnect: bare,
      checkUpdate: { ok: null }, installUpdate: bare,
    });
    const calls = (await bridge.calls(page)).slice(before).map((c) => [c.cmd, c.args]);
    assert.deepEqual(calls, [
      ['get_endpoints', {}],
      ['start_engine', { mode: 'sim' }],
      ['stop_engine', { mode: 'live' }],
      ['reset_simulation', { balance: 250 }],
      ['server_key', {}],
      ['server_log', {}],
      ['server_info', {}],
      ['server_install', { host: 'root@203.0.113.7', bring: true }],
      ['server_control', { mode: 'paper', action: 'restart' }],
      ['server_disconnect', { moveBack: false }],
      ['check_update', {}],
      ['install_update', {}],
    ]);
    await context.close();
  });

  it('unwraps a rejection that arrives as an Error into the bare sentence', async () => {
    const { context, bridge, page } = await windowPage();
    await bridge.reject('start_engine', 'engine is starting…', { asError: true });
    const reason = await bridgeCall(page, (m) => m.startEngine('sim').catch((e) => e));
    assert.equal(reason, 'engine is starting…');
    await context.close();
  });

  for (const shape of ['core', 'top']) {
    it(`finds invoke ${shape === 'core' ? 'under core' : 'at the top level'} and reports it`, async () => {
      const { context, bridge, page } = await windowPage({ shape });
      await bridge.reply('start_engine', 41234);
      assert.equal(await bridgeCall(page, (m) => m.startEngine('sim')), 41234);
      const diagnostics = await withModule(page, 'js/gate.js', (m) => m.bridgeDiagnostics());
      assert.equal(
        diagnostics,
        'window.marrowind: present\ninvoke          : available\n' +
          `namespaces      : ${shape === 'core' ? 'core, event' : 'invoke, event'}`,
      );
      await context.close();
    });
  }

  it('delivers update progress payloads until the subscription ends', async () => {
    const { context, bridge, page } = await windowPage();
    await page.evaluate(async () => {
      const m = await import(new URL('js/bridge.js', document.baseURI).href);
      window.__progress = [];
      window.__unlisten = await m.onUpdateProgress((p) => window.__progress.push(p));
    });
    for (const payload of [0, 50, null]) await bridge.emit('update://progress', payload);
    await bridge.emit('something://else', 7);
    await page.evaluate(() => window.__unlisten());
    await bridge.emit('update://progress', 100);
    assert.deepEqual(await page.evaluate(() => window.__progress), [0, 50, null]);
    await context.close();
  });

  it('delivers engine-ready payloads, and only those, until the subscription ends', async () => {
    const { context, bridge, page } = await windowPage();
    await page.evaluate(async () => {
      const m = await import(new URL('js/bridge.js', document.baseURI).href);
      window.__ready = [];
      window.__unlisten = await m.onEngineReady((p) => window.__ready.push(p));
    });
    await bridge.emit('engine://ready', { mode: 'simulation' });
    await bridge.emit('update://progress', 50);
    await bridge.emit('engine://ready', { mode: 'live' });
    await page.evaluate(() => window.__unlisten());
    await bridge.emit('engine://ready', { mode: 'simulation' });
    assert.deepEqual(await page.evaluate(() => window.__ready), [{ mode: 'simulation' }, { mode: 'live' }]);
    await context.close();
  });

  describe('autoConfigure', () => {
    const endpoint = (e = {}) => ({ running: false, port: null, url: null, ...e });
    const reply = (r) => ({ token: null, sim: endpoint(), live: endpoint(), data_dir: '/d', server: null, ...r });

    async function configure(page, bridge, { saved, answer, requireSimPort }) {
      await bridge.reply('get_endpoints', answer);
      return withModule(page, 'js/bridge.js', async (m, savedSettings, require) => {
        const { store } = await import(new URL('js/store.js', document.baseURI).href);
        store.stop();
        store.saveSettings(savedSettings);
        const ok = await m.autoConfigure(store, require);
        const { host, livePort, simPort, token, remote } = store.settings;
        return { ok, settings: { host, livePort, simPort, token, remote } };
      }, saved, requireSimPort);
    }

    const saved = { host: '10.0.0.5', livePort: 1111, simPort: 2222, token: 'old', remote: null };
    const cases = [
      ['adopts a server with a url although no local token or port exists',
        saved, reply({ server: { host: 'h', url: 'https://srv.example', token: 'st' } }), true,
        { ok: true, settings: { ...saved, remote: { url: 'https://srv.example', token: 'st' } } }],
      ['with a token but no simulation port and a port required changes nothing',
        saved, reply({ token: 'tok', sim: endpoint({ running: true }) }), true,
        { ok: false, settings: saved }],
      ['with a token and no port required saves the token, and no port for engines without one',
        saved, reply({ token: 'tok', live: endpoint({ running: true }) }), false,
        { ok: true, settings: { host: '127.0.0.1', livePort: null, simPort: null, token: 'tok', remote: null } }],
      ['takes no port of an engine the reply does not call running',
        saved, reply({ token: 'tok', sim: endpoint({ running: true, port: 40001 }), live: endpoint({ port: 40002 }) }), true,
        { ok: true, settings: { host: '127.0.0.1', livePort: null, simPort: 40001, token: 'tok', remote: null } }],
      ['saves the ports the reply has',
        saved, reply({ token: 'tok', sim: endpoint({ running: true, port: 40001 }), live: endpoint({ running: true, port: 40002 }) }), true,
        { ok: true, settings: { host: '127.0.0.1', livePort: 40002, simPort: 40001, token: 'tok', remote: null } }],
      ['clears a saved server first when the reply names none',
        { ...saved, remote: { url: 'https://srv.example', token: 'st' } }, reply({}), true,
        { ok: false, settings: saved }],
      ['fails on a null reply',
        saved, null, false, { ok: false, settings: saved }],
    ];
    for (const [label, savedSettings, answer, requireSimPort, expected] of cases) {
      it(label, async () => {
        const { context, bridge, page } = await windowPage();
        assert.deepEqual(await configure(page, bridge, { saved: savedSettings, answer, requireSimPort }), expected);
        await context.close();
      });
    }

    // configureFrom: the same, at once (no promise), from a reply in hand.
    for (const [label, savedSettings, answer, requireSimPort, expected] of cases) {
      it(`from a reply in hand: ${label}`, async () => {
        const { context, page } = await windowPage();
        const outcome = await withModule(page, 'js/bridge.js', async (m, given, stored, require) => {
          const { store } = await import(new URL('js/store.js', document.baseURI).href);
          store.stop();
          store.saveSettings(stored);
          const ok = m.configureFrom(store, given, require);
          const { host, livePort, simPort, token, remote } = store.settings;
          return { ok, settings: { host, livePort, simPort, token, remote } };
        }, answer, savedSettings, requireSimPort);
        assert.deepEqual(outcome, expected);
        await context.close();
      });
    }
  });
});

const driver = driverProgram();

describe('inside the window (stand-in bridge forwarding to marrowind-driver)', { skip: driver ? false : 'needs: marrowind-driver (the desktop build) — not built here' }, () => {
  let exchange;
  before(async () => {
    exchange = await startFakeExchange();
  });
  after(() => exchange?.stop());

  it('boots on the splash and connects to the simulation engine the driver starts, without the gate', async () => {
    const { home } = engineFolders();
    const context = await newContext(browser);
    const bridge = await StandInBridge.attach(context, {
      driver: {
        program: driver,
        home,
        env: engineEnv({ home, exchange }),
        logFile: path.join(home, 'driver.log'),
      },
    });
    const page = await context.newPage();
    await page.goto(site.url);
    await eventually(async () => Number.isInteger((await storeState(page)).settings.simPort), {
      timeout: 90000,
      what: 'the simulation engine\'s port from the driver',
    });
    const s = await storeState(page);
    assert.equal(s.mode, 'paper');
    assert.equal(s.settings.token, readToken(home));
    const reply = await fetch(`http://127.0.0.1:${s.settings.simPort}/status`, {
      headers: { Authorization: `Bearer ${s.settings.token}` },
    });
    assert.equal(reply.status, 200);
    assert.equal(await isShown(page, 'gate'), false);
    assert.notEqual(await textOf(page, 'conn-text'), null);

    const unknown = await bridgeCall(page, (m) => m.invoke('no_such_command', {}).catch((e) => e));
    assert.equal(typeof unknown, 'string');
    await context.close();
    await bridge.close();
  });
});
