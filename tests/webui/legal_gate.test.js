// The legal documents viewer and the acceptance screen in front of live
// trading, in chromium: the page served as the window serves it, the shell
// scripted through the stand-in bridge (and, where the build has it, the
// desktop's driver recording the acceptance for real).

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { DOCS } from '../../webui/js/legal/docs.js';
import { dismissPicker, endpointsReply, windowPage } from './support/app_pages.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineEnv, engineFolders } from './support/engines.js';
import { startFakeExchange } from './support/fakes.js';
import { eventually, isShown, storeState, withModule } from './support/page.js';
import { driverProgram } from './support/paths.js';
import { deadPort } from './support/ports.js';
import { StandInPorts } from './support/route_stand_ins.js';
import { startStaticServer } from './support/static_server.js';

const HINT_OPEN_BOTH = 'Open both documents to continue.';
const HINT_TICK = 'Tick the box to confirm.';
const NOT_ACCEPTED = { accepted: false, accepted_version: null, accepted_at: null, current_version: '2026-09-06' };

let browser;
let site;
let nowhere;

before(async () => {
  site = await startStaticServer();
  browser = await launchBrowser();
  nowhere = await deadPort();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// ---- reading the gate ----

function gate(page) {
  return page.evaluate(() => {
    const host = document.getElementById('legal-gate');
    const q = (sel) => host.querySelector(sel);
    return {
      shown: !host.classList.contains('hidden'),
      empty: host.childElementCount === 0,
      title: q('.legal-title')?.textContent ?? null,
      line: q('.legal-sub')?.textContent ?? null,
      tabs: [...host.querySelectorAll('.legal-tab')].map((t) => ({
        doc: t.dataset.doc, text: t.textContent, active: t.classList.contains('active'),
      })),
      heading: q('.legal-body h1')?.textContent ?? null,
      body: q('.legal-body')?.textContent ?? null,
      hint: q('.legal-hint')?.textContent ?? null,
      accept: q('.legal-actions .btn.primary') ? {
        text: q('.legal-actions .btn.primary').textContent, disabled: q('.legal-actions .btn.primary').disabled,
      } : null,
    };
  });
}

const headingIs = (page, title) => eventually(async () => (await gate(page)).heading === title, { what: `"${title}" in the body` });
const tab = (page, name) => page.click(`#legal-gate .legal-tab[data-doc="${name}"]`);
const tickBox = (page) => page.click('#legal-gate .legal-confirm input');

// Holds the page's fetches of one document until the returned function is called.
async function holdDoc(page, name) {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(`**/legal/${name}`, async (route) => {
    await held;
    await route.continue();
  });
  return release;
}

// ---- the window with a scripted shell ----

// The window with the simulation engine "up" on a dead port, the legal
// record as `legal` says (a reply, or {reject}), and start_engine answering
// a dead port; the splash gone.
async function shellWindow({ legal = NOT_ACCEPTED, record = { reply: null } } = {}) {
  const rules = {
    get_endpoints: { reply: endpointsReply({ token: 't', sim: nowhere }) },
    legal_status: 'reject' in legal ? { reject: legal.reject } : { reply: legal },
    start_engine: { reply: nowhere },
    check_update: { reply: null },
  };
  if (record) rules.record_legal_acceptance = record; // else answered in the test (bridge.handle)
  const window = await windowPage(browser, site, { rules });
  await eventually(async () => (await window.bridge.calls(window.page)).some((c) => c.cmd === 'get_endpoints'), { what: 'boot' });
  await eventually(async () => !(await isShown(window.page, 'splash')), { what: 'the splash to go' });
  return window;
}

const callsOf = async ({ bridge, page }, cmd) => (await bridge.calls(page)).filter((c) => c.cmd === cmd);

async function clickLive(window) {
  await window.page.click('#mode-switch button[data-mode="live"]');
}

describe('documents viewer', () => {
  it('"Legal & risk" opens on the licence with the four tabs; Escape closes it and stops listening', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(site.url);
    await withModule(page, 'js/dom.js', (m) => m.showApp());
    await page.click('#btn-legal');
    await headingIs(page, 'Licence and Terms of Sale');
    const shown = await gate(page);
    assert.equal(shown.shown, true);
    assert.equal(shown.title, 'Legal');
    assert.equal(shown.line, 'The licence, risk disclosure, refund and privacy documents for this copy of Quorvane. These are the same documents published on our website.');
    assert.deepEqual(shown.tabs, Object.entries(DOCS).map(([doc, text], i) => ({ doc, text, active: i === 0 })));
    assert.deepEqual(await page.$$eval('#legal-gate .legal-actions button', (bs) => bs.map((b) => [b.textContent, b.className])), [['Close', 'btn primary']]);

    await page.keyboard.press('Escape');
    assert.deepEqual([(await gate(page)).shown, (await gate(page)).empty], [false, true]);

    // Its key listener went with it: a later acceptance screen ignores Escape.
    const accepted = withModule(page, 'js/legal.js', (m) => {
      m.showAcceptance().then((v) => { window.__accepted = v; });
    });
    await accepted;
    await headingIs(page, 'Risk Disclosure');
    await page.keyboard.press('Escape');
    assert.equal((await gate(page)).shown, true);
    assert.equal(await page.evaluate(() => window.__accepted ?? null), null);
    assert.deepEqual(context.problems, []);
    await context.close();
  });

  it('shows every document from the page\'s own files, rendered, with its title and version line; "Close" closes', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    const outside = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(site.url)) outside.push(r.url());
    });
    await page.goto(site.url);
    await withModule(page, 'js/dom.js', (m) => m.showApp());
    await page.click('#btn-legal');
    for (const [name, title] of Object.entries(DOCS)) {
      await tab(page, name);
      await headingIs(page, title);
      const body = await page.$eval('#legal-gate .legal-body', (el) => ({
        text: el.textContent,
        html: el.innerHTML,
        links: el.querySelectorAll('a').length,
        first: [...el.children].slice(0, 3).map((c) => c.outerHTML),
      }));
      assert.equal(body.first[1], '<p><strong>Marrowind</strong></p>', name);
      assert.match(body.first[2], /^<p>Version \d\.\d · Effective \d{1,2} [A-Z][a-z]+ 2026<\/p>$/, name);
      assert.equal(body.links, 0, `${name}: links are shown as text`);
      for (const raw of ['**', '`', '](', '|']) assert.ok(!body.text.includes(raw), `${raw} in ${name}`);
      assert.deepEqual((await gate(page)).tabs.filter((t) => t.active).map((t) => t.doc), [name]);
    }
    await page.click('#legal-gate .legal-actions button');
    assert.deepEqual([(await gate(page)).shown, (await gate(page)).empty], [false, true]);
    assert.deepEqual(outside, []);
    await context.close();
  });

  it('shows the chosen tab\'s document when an earlier fetch ends later; a failed fetch is tried again', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(site.url);
    await withModule(page, 'js/dom.js', (m) => m.showApp());
    const release = await holdDoc(page, 'EULA.md');
    // showDocs settles once its first document (the held licence) has been dealt with.
    await withModule(page, 'js/legal.js', (m) => {
      m.showDocs().then(() => { window.__firstShown = true; });
    });
    assert.equal((await gate(page)).body, 'Loading…');
    await tab(page, 'RISK.md');
    await headingIs(page, 'Risk Disclosure');
    release();
    await eventually(() => page.evaluate(() => window.__firstShown === true), { what: 'the held licence to land' });
    assert.equal((await gate(page)).heading, 'Risk Disclosure');
    assert.deepEqual((await gate(page)).tabs.filter((t) => t.active).map((t) => t.doc), ['RISK.md']);
    await tab(page, 'EULA.md');
    await headingIs(page, 'Licence and Terms of Sale');

    let refusals = 1;
    await page.route('**/legal/PRIVACY.md', (route) => (refusals-- > 0 ? route.fulfill({ status: 404, body: 'gone' }) : route.continue()));
    await tab(page, 'PRIVACY.md');
    await eventually(() => page.$('#legal-gate .legal-body p.doc-error'), { what: 'the error paragraph' });
    assert.equal((await gate(page)).body, 'This document couldn\'t be opened on this computer. You can always read it at our website.');
    await tab(page, 'PRIVACY.md');
    await headingIs(page, 'Privacy Policy');
    await context.close();
  });
});

describe('the gate in a browser', () => {
  it('lets live trading proceed without showing anything', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(site.url);
    const result = await withModule(page, 'js/legal.js', async (m) => [await m.ensureAccepted(), await m.legalStatus()]);
    assert.deepEqual(result, [true, null]);
    assert.equal((await gate(page)).shown, false);
    await context.close();
  });
});

describe('acceptance screen (scripted shell)', () => {
  it('needs both documents opened and the box ticked; marks each opened tab', async () => {
    const window = await shellWindow();
    const { page } = window;
    await clickLive(window);
    await headingIs(page, 'Risk Disclosure');
    let shown = await gate(page);
    assert.equal(shown.title, 'Before you trade with real money');
    assert.equal(shown.line, 'Read these two documents. You must accept them before live trading can be switched on. Simulation stays available either way.');
    assert.deepEqual(shown.tabs, [
      { doc: 'RISK.md', text: 'Risk Disclosure✓', active: true },
      { doc: 'EULA.md', text: 'Licence and Terms of Sale', active: false },
    ]);
    assert.equal(await page.textContent('#legal-gate .legal-confirm'),
      'I have read and accept the Licence and the Risk Disclosure. I understand that I am responsible for every order ' +
      'this software places on my account, and that I can lose all of the money in it.');
    assert.equal(await page.textContent('#legal-gate .legal-confirm b'), 'I can lose all of the money in it.');
    assert.deepEqual(await page.$$eval('#legal-gate .legal-actions button', (bs) => bs.map((b) => [b.textContent, b.className])),
      [['Not now', 'btn ghost'], ['Accept & enable live trading', 'btn primary']]);

    await tickBox(page); // RISK only, box ticked
    shown = await gate(page);
    assert.deepEqual([shown.accept.disabled, shown.hint], [true, HINT_OPEN_BOTH]);

    await tab(page, 'EULA.md');
    await headingIs(page, 'Licence and Terms of Sale');
    await eventually(async () => !(await gate(page)).accept.disabled, { what: 'the accept button' });
    shown = await gate(page);
    assert.deepEqual([shown.hint, shown.tabs.map((t) => t.text)], ['', ['Risk Disclosure✓', 'Licence and Terms of Sale✓']]);

    await tickBox(page); // box off
    shown = await gate(page);
    assert.deepEqual([shown.accept.disabled, shown.hint], [true, HINT_TICK]);

    await page.keyboard.press('Escape'); // no way out but the two buttons
    assert.equal((await gate(page)).shown, true);
    assert.deepEqual(await callsOf(window, 'record_legal_acceptance'), []);
    assert.deepEqual(await callsOf(window, 'start_engine'), []);
    await window.context.close();
  });

  it('"Not now" records nothing, starts nothing and keeps the simulation bot', async () => {
    const window = await shellWindow();
    const { page } = window;
    await clickLive(window);
    await headingIs(page, 'Risk Disclosure');
    await page.click('#legal-gate .legal-actions .btn.ghost');
    assert.deepEqual([(await gate(page)).shown, (await gate(page)).empty], [false, true]);
    await eventually(async () => (await storeState(page)).mode === 'paper', { what: 'the simulation bot' });
    assert.deepEqual(await page.$$eval('#mode-switch button.active', (bs) => bs.map((b) => b.dataset.mode)), ['paper']);
    assert.deepEqual(await callsOf(window, 'record_legal_acceptance'), []);
    assert.deepEqual(await callsOf(window, 'start_engine'), []);

    // The next showing starts with no document opened.
    await clickLive(window);
    await headingIs(page, 'Risk Disclosure');
    assert.deepEqual((await gate(page)).tabs.map((t) => t.text), ['Risk Disclosure✓', 'Licence and Terms of Sale']);
    await window.context.close();
  });

  it('accept records once, then starts the live engine and selects it', async () => {
    const window = await shellWindow({ record: null });
    const { page } = window;
    let recorded;
    const recording = new Promise((resolve) => {
      recorded = resolve;
    });
    window.bridge.handle('record_legal_acceptance', () => recording.then(() => null));
    await clickLive(window);
    await headingIs(page, 'Risk Disclosure');
    await tab(page, 'EULA.md');
    await headingIs(page, 'Licence and Terms of Sale');
    await tickBox(page);
    await page.click('#legal-gate .legal-actions .btn.primary');
    assert.equal((await gate(page)).accept.disabled, true, 'disabled while recording');
    await tickBox(page); // off and on again while it records: still one click, one record
    await tickBox(page);
    await page.$eval('#legal-gate .legal-actions .btn.primary', (b) => b.click());
    recorded();
    await eventually(async () => !(await gate(page)).shown, { what: 'the screen to close' });
    assert.equal((await gate(page)).empty, true);
    await eventually(async () => (await storeState(page)).mode === 'live', { what: 'the live bot' });
    const calls = (await window.bridge.calls(page)).map((c) => c.cmd).filter((c) => ['record_legal_acceptance', 'start_engine'].includes(c));
    assert.deepEqual(calls, ['record_legal_acceptance', 'start_engine']);
    assert.deepEqual((await callsOf(window, 'start_engine')).map((c) => c.args), [{ mode: 'live' }]);
    await window.context.close();
  });

  it('a rejected record shows the shell\'s sentence and keeps the screen open for another try', async () => {
    const sentence = 'Permission denied (os error 13)';
    const window = await shellWindow({ record: { reject: sentence } });
    const { page, bridge } = window;
    await clickLive(window);
    await headingIs(page, 'Risk Disclosure');
    await tab(page, 'EULA.md');
    await headingIs(page, 'Licence and Terms of Sale');
    await tickBox(page);
    await page.click('#legal-gate .legal-actions .btn.primary');
    await eventually(async () => (await gate(page)).hint === `That couldn't be saved: ${sentence}`, { what: 'the reason' });
    const shown = await gate(page);
    assert.deepEqual([shown.shown, shown.accept.disabled], [true, false]);
    assert.deepEqual(await callsOf(window, 'start_engine'), []);

    await bridge.reject('record_legal_acceptance', sentence, { asError: true }); // as the window wraps it
    await page.click('#legal-gate .legal-actions .btn.primary');
    await eventually(async () => (await callsOf(window, 'record_legal_acceptance')).length === 2, { what: 'the second try' });
    await eventually(async () => (await gate(page)).hint === `That couldn't be saved: ${sentence}`, { what: 'the bare reason' });

    await bridge.reply('record_legal_acceptance', null);
    await page.click('#legal-gate .legal-actions .btn.primary');
    await eventually(async () => !(await gate(page)).shown, { what: 'the screen to close' });
    await eventually(async () => (await callsOf(window, 'start_engine')).length === 1, { what: 'the live start' });
    await window.context.close();
  });

  it('shows the chosen document when a fetch ends after another tab was chosen; the late one still counts', async () => {
    const window = await shellWindow();
    const { page } = window;
    const release = await holdDoc(page, 'EULA.md');
    await clickLive(window);
    await headingIs(page, 'Risk Disclosure');
    await tab(page, 'EULA.md');
    assert.equal((await gate(page)).body, 'Loading…');
    await tab(page, 'RISK.md');
    await headingIs(page, 'Risk Disclosure');
    release();
    await eventually(async () => (await gate(page)).tabs[1].text === 'Licence and Terms of Sale✓', { what: 'the late mark' });
    const shown = await gate(page);
    assert.equal(shown.heading, 'Risk Disclosure');
    assert.deepEqual(shown.tabs.map((t) => t.active), [true, false]);
    await window.context.close();
  });

  it('an earlier acceptance, or a shell that cannot be asked, shows nothing and goes on to the live start', async () => {
    for (const legal of [{ ...NOT_ACCEPTED, accepted: true, accepted_version: '2026-09-06', accepted_at: 1780000000 }, { reject: 'unknown command' }]) {
      const window = await shellWindow({ legal });
      await clickLive(window);
      await eventually(async () => (await callsOf(window, 'start_engine')).length === 1, { what: 'the live start' });
      assert.equal((await gate(window.page)).shown, false);
      assert.deepEqual(await callsOf(window, 'record_legal_acceptance'), []);
      await window.context.close();
    }
  });

  it('the viewer over the acceptance screen: Escape closes the viewer only while it is the last opened', async () => {
    const window = await shellWindow();
    const { page } = window;
    await page.click('#btn-legal');
    await headingIs(page, 'Licence and Terms of Sale');
    // The gate host covers the window, so the switch is made from the page's own module.
    await withModule(page, 'js/engine_controls.js', (m) => {
      m.onModeButton('live');
    });
    await headingIs(page, 'Risk Disclosure');
    await page.keyboard.press('Escape');
    assert.equal((await gate(page)).title, 'Before you trade with real money');
    assert.equal((await gate(page)).shown, true);
    await window.context.close();
  });
});

const driver = driverProgram();

describe('acceptance recorded by the desktop\'s driver', { skip: driver ? false : 'needs: marrowind-driver (the desktop build) — not built here' }, () => {
  it('writes the record once accepted; the next switch to Live asks nothing', async () => {
    const exchange = await startFakeExchange();
    const { home, dataDir } = engineFolders();
    const ports = new StandInPorts({ home, kalshiHost: exchange.baseUrl });
    const { context, bridge, page } = await windowPage(browser, site, {
      driver: { program: driver, home, env: engineEnv({ home, exchange }), logFile: path.join(home, 'driver.log') },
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
      await headingIs(page, 'Risk Disclosure');
      await tab(page, 'EULA.md');
      await headingIs(page, 'Licence and Terms of Sale');
      await tickBox(page);
      await page.click('#legal-gate .legal-actions .btn.primary');
      // No key here: the shell refuses the live start after the acceptance, and the credentials sheet
      // comes next; "Not now" returns to the simulation.
      await eventually(async () => (await storeState(page)).mode === 'live', { timeout: 60000, what: 'the live bot selected' });
      const record = JSON.parse(readFileSync(path.join(dataDir, 'legal_acceptance.json'), 'utf8'));
      assert.deepEqual([record.accepted_version, record.documents], ['2026-09-06', ['EULA.md', 'RISK.md']]);
      const starts = (await bridge.calls(page)).filter((c) => c.cmd === 'start_engine' && c.args.mode === 'live');
      assert.equal(starts.length, 1, 'the live start follows the acceptance');
      await eventually(() => isShown(page, 'picker'), { what: 'the credentials sheet' });
      await page.click('#cred-not-now');
      await eventually(async () => (await storeState(page)).mode === 'paper', { what: 'the simulation bot' });
      await dismissPicker(page);
      const before = (await bridge.calls(page)).length;
      await page.click('#mode-switch button[data-mode="live"]');
      await eventually(async () => (await storeState(page)).mode === 'live', { what: 'live again' });
      const legal = (await bridge.calls(page)).slice(before).filter((c) => c.cmd === 'legal_status');
      assert.equal(legal.length, 1);
      assert.equal(legal[0].outcome.ok.accepted, true);
      assert.equal((await gate(page)).shown, false);
      assert.equal(existsSync(path.join(dataDir, 'legal_acceptance.json')), true);
    } finally {
      await context.close();
      await bridge.close();
      await ports.stop();
      await exchange.stop();
    }
  });
});
