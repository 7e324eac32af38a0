// The server screen against the desktop's real server commands: the
// stand-in bridge forwards to marrowind-driver (a fresh HOME), which reaches
// the test ssh server (sshd on loopback, the app's key authorised, stand-in
// systemctl and journalctl). The user copies the key, is refused 127.0.0.1
// as private, installs to root@localhost:PORT, watches the output, restarts
// the simulation bot, reads the live bot's log and moves the bots back,
// ending on the set-up view with the local simulation bot connected.
//
// The install itself is answered in the test the way the desktop's install
// leaves things (install.log with its marker lines, server.json, the local
// engines stopped) while this build's server_install is not available yet.
// needs: server_install

import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { StandInBridge } from '../fakes/bridge/stand_in.js';
import { dismissPicker } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineEnv, engineFolders, seedState } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown, storeState } from './support/page.js';
import { PROGRAMS, driverProgram } from './support/paths.js';
import { deadPort } from './support/ports.js';
import { Child, waitFor } from './support/processes.js';
import { StandInPorts } from './support/route_stand_ins.js';
import { calls, dialog, serverView } from './support/server_screen.js';
import { startStaticServer } from './support/static_server.js';
import { tempDir } from './support/temp.js';

const driver = driverProgram();
const skip = !driver
  ? 'needs: marrowind-driver (the desktop build) — not built here'
  : !existsSync(PROGRAMS.sshServer)
    ? 'needs: ssh-server (the test build) — not built here'
    : process.getuid && process.getuid() !== 0
      ? 'the test ssh server needs root'
      : false;

const UNIT = (name) => `[Unit]
Description=${name}

[Service]
User=marrowind
WorkingDirectory=/home/marrowind/data
ExecStart=/bin/sh -c 'echo ${name} up; exec sleep 600'
`;

// The test ssh server with the app's key authorised; its harness holds the
// server's files as seen from outside.
async function startSshServer(publicKey) {
  const dir = tempDir('ssh');
  const keyFile = path.join(dir, 'key.pub');
  writeFileSync(keyFile, `${publicKey}\n`);
  const portFile = path.join(dir, 'port');
  const child = new Child(PROGRAMS.sshServer, ['--port-file', portFile, '--authorize', keyFile, '--with-user', 'marrowind'], {
    logFile: path.join(dir, 'ssh-server.log'),
  });
  const port = await waitFor(() => {
    if (child.exited) throw new Error(`ssh-server exited: ${child.log()}`);
    return existsSync(portFile) ? parseInt(readFileSync(portFile, 'utf8'), 10) || null : null;
  }, { timeout: 30000, what: 'the ssh server' });
  const harness = await waitFor(() => child.log().match(/harness (\S+?),/)?.[1], { what: 'the harness folder' });
  return { child, port, harness, inside: (p) => path.join(harness, p) };
}

describe('the server screen on the desktop\'s own server commands', { skip }, () => {
  let browser;
  let exchange;
  let site;
  let ssh;
  let bridge;
  let ports; // fronts before the engines the driver starts, for routes a build may not serve yet

  before(async () => {
    exchange = await startFakeExchange();
    site = await startStaticServer();
    browser = await launchBrowser();
  });

  after(async () => {
    await bridge?.close();
    await browser?.close();
    await Promise.all([ssh?.child.stop(), site?.close(), exchange?.stop(), ports?.stop()]);
  });

  it('copies the key, installs, restarts, reads the live log and moves the bots back', async () => {
    const { home, dataDir } = engineFolders();
    const serverDir = path.join(dataDir, 'server');
    const context = await newContext(browser);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    bridge = await StandInBridge.attach(context, {
      driver: { program: driver, home, env: engineEnv({ home, exchange }), logFile: path.join(home, 'driver.log') },
    });
    ports = new StandInPorts();
    bridge.transform('get_endpoints', (value) => ports.endpoints(value));
    bridge.transform('start_engine', (value, args) => ports.port(value, args.mode));
    const page = await context.newPage();
    await page.goto(site.url);
    await eventually(async () => (await storeState(page)).connected, { timeout: 90000, what: 'the local simulation bot' });
    await eventually(async () => !(await isShown(page, 'splash')), { what: 'the splash to go' });
    await dismissPicker(page); // the engines the driver starts on a first run wait for a strategy

    // The key: made by the app on first use, copied by the user.
    await page.click('#nav button[data-view="server"]');
    await eventually(async () => /^ssh-ed25519 \S+ marrowind-app$/.test(await page.textContent('#srv-key').catch(() => '')), {
      timeout: 30000,
      what: 'the app\'s key',
    });
    await page.click('#srv-copy-key');
    await eventually(async () => (await page.textContent('#srv-copy-key')) === 'Copied');
    const publicKey = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(publicKey, readFileSync(path.join(serverDir, 'id_ed25519.pub'), 'utf8').trim());

    // The user's server, the key pasted in; the bots' units and files on it.
    ssh = await startSshServer(publicKey);
    for (const name of ['marrowind-live', 'marrowind-paper']) {
      writeFileSync(ssh.inside(`etc/systemd/system/${name}.service`), UNIT(name));
    }
    const serverData = ssh.inside('home/marrowind/data');
    mkdirSync(serverData, { recursive: true });
    writeFileSync(path.join(serverData, 'bot.log'), '12:00:00 [INFO] live bot <b>scanning</b>\n12:00:05 [INFO] 14 markets\n');
    seedState(serverData, 'sim', { balance: 321.5 });

    await page.fill('#srv-address', `root@127.0.0.1:${ssh.port}`);
    await page.click('#srv-install');
    await eventually(async () => (await serverView(page)).result?.text.startsWith('127.0.0.1 is a private address'), { what: 'the refusal' });

    // The install, as the desktop's own leaves things.
    const typed = `root@localhost:${ssh.port}`;
    const token = 'srv-token+/=';
    const record = {
      host: typed,
      url: `https://127.0.0.1:${await deadPort()}`,
      token,
      version: '1.4.0',
      installed_at: Math.floor(Date.now() / 1000),
      https_ok: false,
    };
    let finishInstall;
    bridge.handle('server_install', async (args) => {
      assert.deepEqual(args, { host: typed, bring: true });
      const log = path.join(serverDir, 'install.log');
      writeFileSync(log, '==> Stopping the bots on this computer\n');
      await bridge.driver.call('stop_engine', { mode: 'sim' });
      appendFileSync(log, `==> Installing on ${typed}\nMARROWIND_TOKEN=${token}\n\n\n\nMARROWIND_URL=${record.url}\n`);
      await new Promise((resolve) => {
        finishInstall = resolve;
      });
      appendFileSync(log, '==> The bots run on the server\nMARROWIND_HTTPS_OK=0\n');
      writeFileSync(path.join(serverDir, 'server.json'), JSON.stringify(record, null, 2), { mode: 0o600 });
      return record;
    });
    await page.fill('#srv-address', typed);
    await page.click('#srv-install');
    await dialog(page);
    await page.click('#modal-ok');
    await eventually(async () => (await serverView(page)).installLog?.includes(`Installing on ${typed}`), { what: 'the output' });
    const streamed = (await serverView(page)).installLog;
    assert.ok(!streamed.includes('MARROWIND_') && !streamed.includes(token), 'no marker line, no token');
    finishInstall();

    await eventually(() => page.$('#srv-phone-link'), { timeout: 30000, what: 'the connected view' });
    assert.deepEqual((await serverView(page)).result, {
      text: 'Done — your bots now run on the server. Every tab shows them from here on.',
      red: false,
    });
    assert.deepEqual((await storeState(page)).settings.remote, { url: record.url, token });
    await eventually(async () => (await serverView(page)).healthError !== null, { what: 'the health check' });
    let view = await serverView(page);
    assert.deepEqual([view.live, view.paper], ['not answering', 'not answering']);
    assert.equal(
      view.healthError,
      'The server’s secure address isn’t ready yet — the certificate can take a few minutes after installing. Check again shortly.',
    );

    await page.click('#view-server button:text-is("Restart the simulation bot")');
    await eventually(async () => (await serverView(page)).result, { timeout: 30000, what: 'the restart' });
    assert.deepEqual((await serverView(page)).result, { text: 'The simulation bot restarted on the server.', red: false });

    await page.click('#view-server button:text-is("Show the live bot\'s server log")');
    await eventually(async () => (await serverView(page)).botLog, { timeout: 30000, what: 'the live bot\'s log' });
    view = await serverView(page);
    assert.ok(view.botLog.startsWith('12:00:00 [INFO] live bot <b>scanning</b>\n12:00:05 [INFO] 14 markets\n--- service ---\n'), view.botLog);
    assert.equal(await page.$$eval('#srv-bot-log b', (b) => b.length), 0);

    await page.click('#view-server button:text-is("Move the bots back here")');
    await dialog(page);
    await page.click('#modal-ok');
    await eventually(() => page.$('#srv-install'), { timeout: 60000, what: 'the set-up view' });
    assert.deepEqual((await serverView(page)).result, {
      // The local simulation bot's files were there before: kept aside.
      text: "The bots are stopped on the server and running on this computer again. This computer's older copies were kept as .bak files.",
      red: false,
    });
    assert.equal(existsSync(path.join(serverDir, 'server.json')), false);
    assert.equal(await page.textContent('#srv-key'), publicKey);
    const s = await storeState(page);
    assert.equal(s.settings.remote, null);
    await eventually(async () => (await storeState(page)).status?.balance === 321.5, {
      timeout: 30000,
      what: 'the local simulation bot with the server\'s account',
    });
    const controls = (await calls(bridge, page, 'server_control')).map((c) => c.args);
    assert.deepEqual(controls, [{ mode: 'paper', action: 'restart' }, { mode: 'live', action: 'log' }]);
    const served = readFileSync(ssh.inside('etc/ssh-server-fake/state/calls.log'), 'utf8');
    assert.match(served, /systemctl restart marrowind-paper/);
    assert.match(served, /systemctl disable --now marrowind-live marrowind-paper/);
    // Reads of stopped bots: the server's dead address, and the fronts before
    // this computer's engines while they were stopped.
    const expected = (p) => p.includes('ERR_CONNECTION_REFUSED') || p.includes('ERR_EMPTY_RESPONSE');
    assert.deepEqual(context.problems.filter((p) => !expected(p)), []);
    await context.close();
  });
});
