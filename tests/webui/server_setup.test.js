// The server screen before there is a server, in the window (the stand-in
// bridge scripting the shell's server commands): the set-up view, the key,
// the address checks, the install question, the streamed installer output,
// and the outcomes of an install, with serverfront and two real engines
// playing the server the install reports.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { startEnginePair } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { advance, eventually, isShown, runClockUntil, storeState } from './support/page.js';
import { startStandInFront } from './support/route_stand_ins.js';
import {
  PUBLIC_KEY,
  calls,
  dialog,
  openServerScreen,
  remoteEndpoints,
  serverRecord,
  serverView,
} from './support/server_screen.js';
import { startStaticServer } from './support/static_server.js';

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

const SETUP_INTRO =
  'Right now the bots run on this computer, so they stop when it sleeps or shuts down. A small rented server runs ' +
  "them around the clock instead — it's yours, paid to the hosting company directly, and this app becomes the " +
  'remote control for it. Your Kalshi key and your money never pass through us.';
const NO_ADDRESS = 'Type the server’s public IP address first.';
const INSTALLED = 'Done — your bots now run on the server. Every tab shows them from here on.';
const privateText = (numbers) =>
  `${numbers} is a private address — it only works inside the server company's own network, so this computer ` +
  "can't reach it. Use the server’s Public IPv4 instead (on DigitalOcean it's on the Droplet's page, above the " +
  'Private IP).';

async function typeAddress(page, text) {
  await page.fill('#srv-address', text);
}

async function press(page, selector) {
  await page.click(`#view-server ${selector}`);
}

describe('the set-up view', () => {
  it('walks through renting a server, shows the key, and copies it', async () => {
    const { context, page } = await openServerScreen(browser, site, local, {
      rules: { server_key: { reply: PUBLIC_KEY, delay: 500 } },
      setUp: (c) => c.grantPermissions(['clipboard-read', 'clipboard-write']),
    });
    const view = await serverView(page);
    assert.equal(view.intro, SETUP_INTRO);
    assert.deepEqual(view.titles, ['1 · Rent a server', '2 · Put Marrowind on it']);
    assert.equal(await page.textContent('#srv-key'), 'making a key…');
    assert.equal(await page.$eval('#srv-install', (b) => [b.textContent, b.disabled].join()), 'Install on my server,true');

    const steps = await page.$$eval('#view-server .srv-steps li', (items) =>
      items.map((li) => ({ text: li.textContent, bold: [...li.querySelectorAll('b')].map((b) => b.textContent) })));
    assert.equal(steps.length, 4);
    assert.deepEqual(steps[0], {
      text: 'Open cloud.digitalocean.com, sign up, and press Create → Droplets.',
      bold: ['cloud.digitalocean.com', 'Create → Droplets'],
    });
    assert.deepEqual(steps[1].bold, ['Image:', 'Size:', '1 GB / 1 CPU', 'Region:']);
    assert.deepEqual(steps[2].bold, ['Authentication:', 'SSH Key → New SSH Key']);
    assert.match(steps[3].text, /\(four numbers with dots, like 203\.0\.113\.(\d+)\)\. Not the Private IP — that one starts with 10\. and only works inside DigitalOcean\.$/);
    assert.deepEqual(steps[3].bold, ['Create Droplet', 'Public IPv4', 'Not']);
    const field = await page.$eval('#srv-address', (input) => ({
      placeholder: input.placeholder,
      width: getComputedStyle(input).width,
      align: getComputedStyle(input).textAlign,
    }));
    assert.deepEqual(field, { placeholder: '203.0.113.7', width: '190px', align: 'left' });
    assert.deepEqual(await page.$$eval('#view-server .srv-small code', (c) => c.map((el) => el.textContent)), [
      '/root/.ssh/authorized_keys',
      'name@address:port',
    ]);

    await page.clock.runFor(500);
    await eventually(async () => (await page.textContent('#srv-key')) === PUBLIC_KEY, { what: 'the key' });
    assert.equal(await page.$eval('#srv-install', (b) => b.disabled), false);
    await press(page, '#srv-copy-key');
    await eventually(async () => (await page.textContent('#srv-copy-key')) === 'Copied', { what: '"Copied"' });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), PUBLIC_KEY);
    await page.clock.runFor(1590);
    assert.equal(await page.textContent('#srv-copy-key'), 'Copied');
    await page.clock.runFor(20);
    assert.equal(await page.textContent('#srv-copy-key'), 'Copy');

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await press(page, '#srv-copy-key');
    await eventually(async () => (await page.textContent('#srv-copy-key')) === 'Select it and copy', { what: 'the refusal' });
    await page.clock.runFor(1600);
    assert.equal(await page.textContent('#srv-copy-key'), 'Copy');
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('shows a failed key fetch in red, as text, and keeps the install button disabled', async () => {
    const reason = 'couldn\'t run ssh-keygen (<b>No such file</b>). This computer needs OpenSSH, which macOS and Windows 10+ include.';
    const { context, page } = await openServerScreen(browser, site, local, { rules: { server_key: { reject: reason, asError: true } } });
    await eventually(() => page.$('#view-server .notice.red'), { what: 'the key error' });
    assert.equal(await page.textContent('#view-server .notice.red'), reason);
    assert.equal(await page.$$eval('#view-server .notice.red b', (b) => b.length), 0);
    assert.equal(await page.$('#srv-key'), null);
    await typeAddress(page, '203.0.113.7');
    assert.equal(await page.$eval('#srv-install', (b) => b.disabled), true);
    await context.close();
  });

  it('counts a failed record read as no server', async () => {
    const { context, page } = await openServerScreen(browser, site, local, { rules: { server_info: { reject: 'broken' } } });
    assert.equal((await serverView(page)).intro, SETUP_INTRO);
    await context.close();
  });

  it('shows the red notice while "Move my bots over" is off', async () => {
    const { context, page } = await openServerScreen(browser, site, local);
    const red = () => page.$$eval('#view-server .notice.red', (n) => n.map((el) => [el.textContent, el.querySelector('b')?.textContent]));
    assert.deepEqual(await red(), []);
    assert.equal(await page.getAttribute('#srv-bring', 'aria-checked'), 'true');
    await press(page, '#srv-bring');
    assert.equal(await page.getAttribute('#srv-bring', 'aria-checked'), 'false');
    assert.deepEqual(await red(), [[
      "Leave this on if the live bot has anything open. A live bot on the server that doesn't know about this " +
        "computer's positions won't manage them — they still settle on Kalshi, but nothing watches them until then.",
      'Leave this on if the live bot has anything open.',
    ]]);
    await press(page, '.srv-switch-row .srv-label'); // the label switches too
    assert.deepEqual(await red(), []);
    await context.close();
  });
});

describe('the address', () => {
  it('refuses an empty address without a question', async () => {
    const { context, bridge, page } = await openServerScreen(browser, site, local);
    await typeAddress(page, '   ');
    await press(page, '#srv-install');
    await eventually(async () => (await serverView(page)).result, { what: 'the result' });
    assert.deepEqual((await serverView(page)).result, { text: NO_ADDRESS, red: true });
    assert.equal(await isShown(page, 'modal'), false);
    assert.deepEqual(await calls(bridge, page, 'server_install'), []);
    await context.close();
  });

  it('refuses private addresses by their four numbers, without a question', async () => {
    const { context, bridge, page } = await openServerScreen(browser, site, local);
    for (const [typed, numbers] of [
      ['10.0.0.5', '10.0.0.5'],
      ['root@192.168.1.20:2222', '192.168.1.20'],
      ['172.20.1.1', '172.20.1.1'],
      [' 127.0.0.1 ', '127.0.0.1'],
      ['100.64.0.1', '100.64.0.1'],
    ]) {
      await typeAddress(page, typed);
      await press(page, '#srv-install');
      await eventually(async () => (await serverView(page)).result?.text === privateText(numbers), { what: numbers });
      assert.equal(await isShown(page, 'modal'), false);
      assert.equal(await page.inputValue('#srv-address'), typed, 'the typed address stays');
    }
    assert.deepEqual(await calls(bridge, page, 'server_install'), []);
    await context.close();
  });

  it('asks before installing, with the address in bold as text and either bring variant', async () => {
    const { context, bridge, page } = await openServerScreen(browser, site, local);
    await typeAddress(page, 'root@<i>srv</i>.example:2222');
    await press(page, '#srv-install');
    const on = await dialog(page);
    assert.equal(on.title, 'Put Marrowind on this server?');
    assert.equal(on.ok, 'Install');
    assert.equal(
      on.body,
      "The app logs in to 'root@<i>srv</i>.example:2222', installs the program and starts both bots there. It takes 2 " +
        'to 5 minutes. The bots on this computer stop first so their state can move over, and from then on run only ' +
        'on the server.',
    );
    assert.match(on.bodyHtml, /<b>'root@&lt;i&gt;srv&lt;\/i&gt;\.example:2222'<\/b>/);
    await page.click('#modal-cancel');
    assert.deepEqual(await calls(bridge, page, 'server_install'), []);

    await press(page, '#srv-bring');
    await typeAddress(page, '203.0.113.7');
    await press(page, '#srv-install');
    const off = await dialog(page);
    assert.equal(
      off.body,
      "The app logs in to '203.0.113.7', installs the program and starts both bots there. It takes 2 to 5 minutes. " +
        'The bots on this computer from then on run only on the server.',
    );
    await page.click('#modal-cancel');
    assert.deepEqual(await calls(bridge, page, 'server_install'), []);
    assert.equal((await serverView(page)).result, null);
    await context.close();
  });

  it('shows a typed address in the question as the desktop quotes it, control characters escaped', async () => {
    const { context, bridge, page } = await openServerScreen(browser, site, local);
    // [typed (as JavaScript source), as the question shows it]
    const cases = [
      ['ro\0ot@h', "'ro\\x00ot@h'"],
      ['root@h\u2028x', "'root@h\\u2028x'"],
      ['root@h\u0085\u001b', "'root@h\\u0085\\x1b'"],
      ['a\\b@h', "'a\\\\b@h'"],
    ];
    for (const [typed, shown] of cases) {
      // Set as pasted text would be (typing cannot enter a NUL), with the input event the view reads.
      await page.$eval('#srv-address', (box, text) => {
        box.value = text;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }, typed);
      await press(page, '#srv-install');
      const question = await dialog(page);
      assert.ok(question.body.startsWith(`The app logs in to ${shown}, installs`), `${JSON.stringify(typed)}: ${question.body}`);
      await page.click('#modal-cancel');
    }
    assert.deepEqual(await calls(bridge, page, 'server_install'), []);
    await context.close();
  });
});

// The installer's output as the shell's log grows: `lines` lines so far,
// with marker lines and blank runs among them.
function installerOutput(lines, token) {
  const out = [];
  for (let i = 1; i <= lines; i += 1) {
    out.push(`==> step ${i} <b>done</b>`);
    if (i === 2) out.push(`MARROWIND_TOKEN=${token}`, '', '', '', '');
    if (i === 3) out.push('MARROWIND_URL=https://203-0-113-7.example');
  }
  return `${out.join('\n')}\n`;
}

// Runs the page's clock through the log's one-second reads until the box
// shows `text` (a read still out when the next second comes skips it).
function logShows(page, text, what) {
  return runClockUntil(page, async () => (await serverView(page)).installLog?.includes(text), { what });
}

describe('an install', () => {
  it('streams the log without marker lines, keeps a scrolled-up box, succeeds and adopts the server', async () => {
    const token = bots.token;
    const record = serverRecord(front, token);
    let lines = 0;
    let finishInstall;
    const installed = new Promise((resolve) => {
      finishInstall = resolve;
    });
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      before: (b) => {
        b.handle('server_log', async () => installerOutput(lines, token));
        b.handle('server_install', () => installed); // it runs until the test has seen its output
      },
    });
    await front.reset();
      await typeAddress(page, '203.0.113.7');
    await press(page, '#srv-install');
    await dialog(page);
    await page.click('#modal-ok');
    await eventually(async () => (await page.textContent('#srv-install')) === 'Installing…', { what: '"Installing…"' });
    assert.equal(await page.$eval('#srv-install', (b) => b.disabled), true);
    assert.equal(await page.$eval('#srv-address', (i) => i.disabled), true);
    assert.deepEqual((await calls(bridge, page, 'server_install')).map((c) => c.args), [{ host: '203.0.113.7', bring: true }]);

    lines = 40;
    await logShows(page, 'step 40', 'the first output');
    const shown = (await serverView(page)).installLog;
    assert.ok(!shown.includes('MARROWIND_'), 'no marker line');
    assert.ok(!shown.includes(token), 'no token');
    assert.ok(shown.includes('==> step 2 <b>done</b>\n\n==> step 3'), 'blank lines squeezed, markup as text');
    assert.equal(await page.textContent('#view-server .srv-progress .srv-label'), 'Working — this takes 2 to 5 minutes the first time');
    const box = () => page.$eval('#srv-install-log', (el) => ({
      top: el.scrollTop,
      bottom: el.scrollHeight - el.clientHeight,
      text: el.textContent,
      lines: el.textContent.split('\n').length,
    }));
    assert.ok((await box()).bottom > 100, 'the box scrolls');
    assert.ok(Math.abs((await box()).top - (await box()).bottom) <= 1, 'a fresh box shows its end');

    lines = 60; // at the bottom: follows
    await logShows(page, 'step 60', 'more output');
    assert.ok(Math.abs((await box()).top - (await box()).bottom) <= 1, 'the box followed');

    await page.$eval('#srv-install-log', (el) => { el.scrollTop = 30; });
    lines = 80; // scrolled up: stays
    await logShows(page, 'step 80', 'still more output');
    assert.equal((await box()).top, 30, 'a box scrolled up stays where it is');
    assert.equal(await page.$eval('#srv-address', (i) => i.disabled), true, 'only the box was updated');

    await bridge.reply('get_endpoints', remoteEndpoints(bots, record));
    finishInstall(record);
    await eventually(async () => (await serverView(page)).result?.text === INSTALLED, { what: 'the success' });
    assert.deepEqual((await serverView(page)).result, { text: INSTALLED, red: false });
    const s = await storeState(page);
    assert.deepEqual(s.settings.remote, { url: record.url, token });
    assert.equal(s.baseUrl, `${front.url}/paper`);
    await eventually(async () => (await front.requests()).some((r) => r.path === '/paper/status' && r.headers.authorization === `Bearer ${token}`), { what: 'the poll through the front' });
    for (const path of ['/paper/config', '/paper/trades']) {
      await eventually(async () => (await front.requests()).some((r) => r.path === path), { what: path });
    }
    await eventually(async () => (await serverView(page)).live !== '…', { what: 'the health check' });
    assert.ok((await front.requests()).some((r) => r.path === '/live/status'));
    assert.equal((await serverView(page)).installLog, null, 'a success hides the output in the connected view');
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('shows a rejection in red and adopts the record the failed install still saved', async () => {
    const record = serverRecord(front, bots.token);
    const reason = 'The server said: <img src=x> tar: short read. The bots on this computer are running again.';
    const { context, bridge, page } = await openServerScreen(browser, site, local, {
      rules: {
        server_install: { reject: reason, delay: 1500 },
        server_log: { reply: '==> copying\nMARROWIND_TOKEN=abc\n<script>x</script> failed\n' },
      },
    });
    await typeAddress(page, 'root@203.0.113.7');
    await press(page, '#srv-install');
    await dialog(page);
    await bridge.reply('server_info', record);
    await bridge.reply('get_endpoints', remoteEndpoints(bots, record));
    await page.click('#modal-ok');
    await eventually(async () => (await calls(bridge, page, 'server_install')).length === 1, { what: 'the install' });
    await advance(page, 2000, { step: 500 });
    await eventually(() => page.$('#srv-phone-link'), { what: 'the connected view' });
    const view = await serverView(page);
    assert.deepEqual(view.result, { text: reason, red: true });
    assert.equal(await page.$$eval('#view-server img', (i) => i.length), 0);
    assert.equal(view.installLog, '==> copying\n<script>x</script> failed');
    assert.equal(await page.textContent('#view-server .srv-progress .srv-label'), 'What happened');
    assert.deepEqual((await storeState(page)).settings.remote, { url: record.url, token: bots.token });
    assert.ok((await calls(bridge, page, 'server_info')).length >= 2, 'the record was read again');
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('stays on the set-up view when a failed install saved nothing', async () => {
    const { context, page } = await openServerScreen(browser, site, local, {
      rules: { server_install: { reject: "Couldn't reach the server. Check the address, and that it's switched on." }, server_log: { reply: '' } },
    });
    await typeAddress(page, '203.0.113.9');
    await press(page, '#srv-install');
    await dialog(page);
    await page.click('#modal-ok');
    await eventually(async () => (await page.textContent('#srv-install')) === 'Install on my server', { what: 'the end' });
    assert.deepEqual((await serverView(page)).result, {
      text: "Couldn't reach the server. Check the address, and that it's switched on.",
      red: true,
    });
    assert.equal((await storeState(page)).settings.remote, null);
    assert.equal(await page.inputValue('#srv-address'), '203.0.113.9');
    await context.close();
  });
});
