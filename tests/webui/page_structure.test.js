// The page as index.html ships it: every region and id in its initial state,
// the views table, the images, the policy, relative asset paths. Served by a
// real simulation engine under /ui/, and through the server's front under
// /live/ui/ and /paper/ui/.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { VIEWS } from '../../webui/js/views/index.js';
import { launchBrowser, newContext } from './support/browser.js';
import { engineFolders, startEngine } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { isShown, textOf } from './support/page.js';
import { WEBUI_DIR } from './support/paths.js';

// Modules that set markup, each from text escaped first.
const MARKUP_MODULES = [
  'js/credentials_sheet.js',
  'js/dialog.js',
  'js/legal/docs.js',
  'js/picker.js',
  'js/views/controls.js',
  'js/views/dashboard.js',
  'js/views/diagnosis.js',
  'js/views/logs.js',
  'js/views/positions.js',
  'js/views/server.js',
  'js/views/setup.js',
  'js/views/trades.js',
];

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

// The markup before any script has run.
async function initialPage() {
  const context = await newContext(browser, { javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(`${sim.url}/ui/`);
  return { context, page };
}

describe('index.html', () => {
  it('holds the regions in document order, each in its initial state', async () => {
    const { context, page } = await initialPage();
    const regions = await page.evaluate(() =>
      [...document.body.children].map((el) => ({ id: el.id, hidden: el.classList.contains('hidden') })),
    );
    assert.deepEqual(regions, [
      { id: 'splash', hidden: true },
      { id: 'gate', hidden: false },
      { id: 'app', hidden: true },
      { id: 'legal-gate', hidden: true },
      { id: 'picker', hidden: true },
      { id: 'modal', hidden: true },
    ]);
    assert.equal(await page.title(), 'Marrowind');
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      csp: CSP,
    });
    await context.close();
  });

  it('shows the connect gate with its four fields, message line and diagnostics', async () => {
    const { context, page } = await initialPage();
    assert.equal(await page.textContent('#gate .gate-name'), 'Marrowind');
    assert.equal(await page.textContent('#gate .gate-sub'), 'Connect to your bot to continue.');
    const fields = await page.evaluate(() =>
      [...document.querySelectorAll('#gate input')].map((input) => ({
        label: input.closest('label').querySelector('.gate-label').textContent,
        id: input.id,
        type: input.type,
        autocomplete: input.getAttribute('autocomplete'),
        placeholder: input.placeholder,
      })),
    );
    assert.deepEqual(fields, [
      { label: 'Bot address', id: 'gate-host', type: 'text', autocomplete: 'off', placeholder: '127.0.0.1' },
      { label: 'Live port', id: 'gate-live-port', type: 'text', autocomplete: 'off', placeholder: '8787' },
      { label: 'Simulation port', id: 'gate-sim-port', type: 'text', autocomplete: 'off', placeholder: '8788' },
      { label: 'Access token', id: 'gate-token', type: 'password', autocomplete: 'off', placeholder: 'Bearer token' },
    ]);
    assert.equal(await page.textContent('#gate-connect'), 'Connect');
    assert.equal(await textOf(page, 'gate-msg'), '');
    assert.equal(await textOf(page, 'gate-diag'), '');
    await context.close();
  });

  it('lays out the sidebar, top bar, banners and eight views with their first texts', async () => {
    const { context, page } = await initialPage();
    const texts = {};
    for (const id of ['conn-text', 'qs-balance', 'qs-pnl', 'view-title', 'mode-pill', 'btn-refresh', 'err-dismiss',
      'btn-choose', 'btn-harvest', 'btn-pause', 'btn-settings', 'btn-legal', 'modal-title', 'modal-cancel', 'modal-ok']) {
      texts[id] = await textOf(page, id);
    }
    assert.deepEqual(texts, {
      'conn-text': 'Connecting…', 'qs-balance': '—', 'qs-pnl': '—', 'view-title': 'Dashboard',
      'mode-pill': 'LIVE', 'btn-refresh': 'Refresh', 'err-dismiss': '✕', 'btn-choose': 'Choose Strategy',
      'btn-harvest': 'Harvest (sell all)', 'btn-pause': 'Pause Trading', 'btn-settings': 'Settings',
      'btn-legal': 'Legal & risk', 'modal-title': 'Confirm', 'modal-cancel': 'Cancel', 'modal-ok': 'Confirm',
    });
    const hidden = await page.evaluate(() =>
      ['btn-choose', 'btn-harvest', 'btn-pause', 'btn-settings', 'update-banner', 'err-banner'].map((id) =>
        document.getElementById(id).classList.contains('hidden')),
    );
    assert.deepEqual(hidden, [true, true, false, false, true, true]);

    const modes = await page.evaluate(() =>
      [...document.querySelectorAll('#mode-switch button')].map((b) => [b.dataset.mode, b.textContent, b.classList.contains('active')]),
    );
    assert.deepEqual(modes, [['live', 'Live', true], ['paper', 'Simulation', false]]);

    const nav = await page.evaluate(() =>
      [...document.querySelectorAll('#nav button')].map((b) => [b.dataset.view, b.textContent, b.classList.contains('active')]),
    );
    // The key is drawn from its SVG (no font is sure to hold the glyph).
    const icons = ['▤', '◈', '⚙', '≡', '✚', '⌘', '', '☁'];
    assert.deepEqual(nav, VIEWS.map((v, i) => [v.id, icons[i] + v.title, i === 0]));
    assert.equal(await page.$$eval('#nav button[data-view="setup"] .nav-icon.icon-key', (els) => els.length), 1);

    const order = await page.evaluate(() =>
      [...document.querySelector('.detail').children].map((el) => [el.id || el.tagName, el.classList.contains('hidden')]),
    );
    assert.deepEqual(order, [
      ['HEADER', false],
      ['update-banner', true],
      ['err-banner', true],
      ...VIEWS.map((v, i) => [`view-${v.id}`, i !== 0]),
    ]);
    await context.close();
  });

  it('ships the three images at their sizes and shows two of them', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${sim.url}/ui/`);
    const sizes = await page.evaluate(async () => {
      const load = (src) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = reject;
        img.src = src;
      });
      return {
        logoWhite: await load('assets/logo_white.png'),
        wordmark: await load('assets/wordmark.png'),
        logo: await load('assets/logo.png'),
      };
    });
    assert.deepEqual(sizes, { logoWhite: [256, 256], wordmark: [248, 260], logo: [128, 128] });
    const shown = await page.evaluate(() => ({
      brand: [document.querySelector('.brand img').getAttribute('src'), document.querySelector('.brand img').alt],
      wordmark: [document.querySelector('.wordmark').getAttribute('src'), document.querySelector('.wordmark').alt],
      logoShown: document.querySelectorAll('img[src="assets/logo.png"]').length,
    }));
    assert.deepEqual(shown, {
      brand: ['assets/logo_white.png', ''],
      wordmark: ['assets/wordmark.png', 'Quorvane'],
      logoShown: 0,
    });
    await context.close();
  });
});

describe('scripts and paths', () => {
  function jsFiles(dir) {
    return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) return entry.name === 'vendor' ? [] : jsFiles(full);
      return entry.name.endsWith('.js') ? [full] : [];
    });
  }

  it('has one entry module, no inline script or handler, and only relative paths', () => {
    const html = readFileSync(path.join(WEBUI_DIR, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.match(scripts[0][1], /type="module"/);
    assert.match(scripts[0][1], /src="js\/app\.js"/);
    assert.equal(scripts[0][2].trim(), '');
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler');
    assert.doesNotMatch(html, /javascript:/i);
    for (const [, value] of html.matchAll(/\s(?:src|href)="([^"]*)"/g)) {
      assert.doesNotMatch(value, /^(\/|[a-z]+:)/i, `${value} is relative`);
    }
    for (const file of jsFiles(path.join(WEBUI_DIR, 'js'))) {
      const source = readFileSync(file, 'utf8');
      for (const [, specifier] of source.matchAll(/(?:import|from)\s*\(?\s*'([^']+)'/g)) {
        assert.match(specifier, /^\.\.?\//, `${path.relative(WEBUI_DIR, file)} imports ${specifier} relatively`);
      }
      // Markup comes only from modules that build it from escaped text; each is listed here.
      if (MARKUP_MODULES.includes(path.relative(WEBUI_DIR, file))) continue;
      assert.doesNotMatch(source, /\.innerHTML\s*=|insertAdjacentHTML|document\.write/, `${file} sets text, not markup`);
    }
  });

  it('preloads every module the entry imports, and nothing else', () => {
    const html = readFileSync(path.join(WEBUI_DIR, 'index.html'), 'utf8');
    const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]).sort();
    const graph = new Set();
    const visit = (file) => {
      const rel = path.relative(WEBUI_DIR, file);
      if (graph.has(rel)) return;
      graph.add(rel);
      const source = readFileSync(file, 'utf8');
      for (const [, specifier] of source.matchAll(/(?:import|from)\s*'([^']+)'/g)) visit(path.resolve(path.dirname(file), specifier));
    };
    visit(path.join(WEBUI_DIR, 'js', 'app.js'));
    graph.delete('js/app.js');
    assert.deepEqual(preloaded, [...graph].sort(), 'index.html lists each imported module in a modulepreload link');
  });

  for (const [label, route] of [['/ui/ of the engine', 'engine'], ['/live/ui/ through the front', '/live/ui/'], ['/paper/ui/ through the front', '/paper/ui/']]) {
    it(`runs under ${label}: styles, images and modules load, the gate shows`, async () => {
      const context = await newContext(browser);
      const page = await context.newPage();
      const failed = [];
      page.on('requestfailed', (r) => failed.push(r.url()));
      page.on('response', (r) => { if (r.status() >= 400 && !r.url().includes('/status')) failed.push(`${r.status()} ${r.url()}`); });
      await page.goto(route === 'engine' ? `${sim.url}/ui/` : front.url + route);
      await page.waitForFunction(() => document.getElementById('gate-diag').textContent !== '');
      assert.equal(await isShown(page, 'gate'), true);
      assert.equal(await isShown(page, 'app'), false);
      const styled = await page.evaluate(() => getComputedStyle(document.getElementById('splash')).display);
      assert.equal(styled, 'none', 'the style sheet applies');
      const images = await page.evaluate(() => [...document.images].map((img) => img.complete && img.naturalWidth > 0));
      assert.deepEqual(images, [true, true]);
      assert.deepEqual(failed, []);
      assert.deepEqual(context.problems, []);
      await context.close();
    });
  }
});
