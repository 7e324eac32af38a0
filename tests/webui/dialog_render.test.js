// The page's confirm and prompt dialog and its render helpers in chromium:
// keys, blanks, outside clicks and the handlers left behind; the
// focus-preserving render; pointer tracking and whenIdle. No engine needed.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { isShown, textOf, withModule } from './support/page.js';
import { startStaticServer } from './support/static_server.js';

let browser;
let site;

before(async () => {
  site = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function blankPage({ clock = false } = {}) {
  const context = await newContext(browser);
  const page = await context.newPage();
  if (clock) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  await page.goto(site.url);
  return { context, page };
}

// Opens a dialog; its outcome lands in window.__answer.
function openDialog(page, kind, options) {
  return withModule(page, 'js/dialog.js', (m, k, o) => {
    window.__answer = 'pending';
    m[k](o).then((v) => {
      window.__answer = v;
    });
  }, kind, options);
}

const answer = (page) => page.evaluate(() => window.__answer);

// Listeners on the dialog's buttons and the document, through the debugging protocol.
async function dialogListeners(page) {
  const cdp = await page.context().newCDPSession(page);
  const count = async (expression) => {
    const { result } = await cdp.send('Runtime.evaluate', { expression });
    const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
    return listeners.filter((l) => ['click', 'keydown'].includes(l.type)).length;
  };
  const counts = {
    ok: await count("document.getElementById('modal-ok')"),
    cancel: await count("document.getElementById('modal-cancel')"),
    document: await count('document'),
  };
  await cdp.detach();
  return counts;
}

describe('confirmModal', () => {
  it('shows the title as text and the body as markup, Confirm by default, danger in red', async () => {
    const { context, page } = await blankPage();
    await openDialog(page, 'confirmModal', { title: '<b>Sell?</b>', body: 'Sells <b>all</b>.' });
    assert.equal(await isShown(page, 'modal'), true);
    assert.equal(await textOf(page, 'modal-title'), '<b>Sell?</b>');
    assert.equal(await page.$eval('#modal-body', (el) => el.innerHTML), 'Sells <b>all</b>.');
    assert.deepEqual(await page.$eval('#modal-ok', (b) => [b.textContent, b.className]), ['Confirm', 'btn primary']);
    assert.equal(await textOf(page, 'modal-cancel'), 'Cancel');
    await page.click('#modal-ok');
    assert.equal(await answer(page), true);
    assert.equal(await isShown(page, 'modal'), false);

    await openDialog(page, 'confirmModal', { title: 'Reset?', okLabel: 'Reset account', danger: true });
    assert.deepEqual(await page.$eval('#modal-ok', (b) => [b.textContent, b.className]), ['Reset account', 'btn red']);
    await page.click('#modal-cancel');
    assert.equal(await answer(page), false);
    await context.close();
  });

  it('ignores Enter and clicks outside the box; Escape cancels; nothing is left listening', async () => {
    const { context, page } = await blankPage();
    const idle = await dialogListeners(page);
    await openDialog(page, 'confirmModal', { title: 'Sure?' });
    const open = await dialogListeners(page);
    assert.deepEqual([open.ok - idle.ok, open.cancel - idle.cancel, open.document - idle.document], [1, 1, 1]);
    await page.keyboard.press('Enter');
    await page.mouse.click(5, 5); // the darkened page around the box
    assert.equal(await answer(page), 'pending');
    assert.equal(await isShown(page, 'modal'), true);
    await page.keyboard.press('Escape');
    assert.equal(await answer(page), false);
    assert.deepEqual(await dialogListeners(page), idle);
    await context.close();
  });
});

describe('promptModal', () => {
  it('adds a field focused 30 ms later, confirms the trimmed text with Enter, and leaves one field only', async () => {
    const { context, page } = await blankPage({ clock: true });
    await openDialog(page, 'promptModal', { title: 'Save preset', body: 'Name it.', placeholder: 'My strategy', okLabel: 'Apply & Save' });
    assert.equal(await page.$eval('.modal-input', (f) => f.placeholder), 'My strategy');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('modal-input')), false);
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('modal-input')), true);
    await page.keyboard.type('  Night owl  ');
    await page.keyboard.press('Enter');
    assert.equal(await answer(page), 'Night owl');

    await openDialog(page, 'promptModal', { title: 'Again' });
    assert.equal(await page.$$eval('.modal-input', (els) => els.length), 1);
    assert.equal(await page.inputValue('.modal-input'), '');
    await page.keyboard.press('Escape');
    assert.equal(await answer(page), null);

    await openDialog(page, 'confirmModal', { title: 'No field' });
    assert.equal(await page.$$eval('.modal-input', (els) => els.length), 0);
    await page.click('#modal-ok');
    await context.close();
  });

  it('resolves to null for blanks and for Cancel', async () => {
    const { context, page } = await blankPage();
    await openDialog(page, 'promptModal', { title: 'Name' });
    await page.fill('.modal-input', '   ');
    await page.click('#modal-ok');
    assert.equal(await answer(page), null);
    await openDialog(page, 'promptModal', { title: 'Name' });
    await page.fill('.modal-input', 'kept');
    await page.click('#modal-cancel');
    assert.equal(await answer(page), null);
    await context.close();
  });
});

describe('preserveFocus', () => {
  // A container whose render rebuilds every field from scratch.
  function setUp(page) {
    return page.evaluate(() => {
      document.getElementById('gate').classList.add('hidden');
      const box = document.createElement('div');
      box.id = 'box';
      document.body.append(box);
      window.__render = (el) => {
        el.replaceChildren();
        const byNum = document.createElement('input');
        byNum.dataset.num = 'max_positions';
        byNum.value = '8';
        const byId = document.createElement('input');
        byId.id = 'amount';
        byId.value = '50';
        const bare = document.createElement('input');
        bare.className = 'bare';
        const odd = document.createElement('input');
        odd.dataset.field = 'a"b\\c]';
        el.append(byNum, byId, bare, odd);
      };
      window.__render(box);
    });
  }

  const rerender = (page) => withModule(page, 'js/render.js', (m) => m.preserveFocus(document.getElementById('box'), window.__render));
  const focused = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return { tag: el.tagName, value: el.value, caret: el.selectionStart === undefined ? null : [el.selectionStart, el.selectionEnd] };
  });

  it('keeps the typed value and caret of a field found again by data-num or id', async () => {
    const { context, page } = await blankPage();
    await setUp(page);
    await page.click('[data-num="max_positions"]');
    await page.keyboard.press('End');
    await page.keyboard.type('5');
    await page.keyboard.press('ArrowLeft');
    await rerender(page);
    assert.deepEqual(await focused(page), { tag: 'INPUT', value: '85', caret: [1, 1] });
    await page.keyboard.type('0');
    assert.equal(await page.inputValue('[data-num="max_positions"]'), '805');

    await page.click('#amount');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('75');
    await rerender(page);
    assert.deepEqual(await focused(page), { tag: 'INPUT', value: '75', caret: [2, 2] });

    await page.click('[data-field]');
    await page.keyboard.type('x');
    await rerender(page);
    assert.deepEqual(await focused(page), { tag: 'INPUT', value: 'x', caret: [1, 1] });
    await context.close();
  });

  it('lets a field without id or focus key lose focus', async () => {
    const { context, page } = await blankPage();
    await setUp(page);
    await page.click('.bare');
    await page.keyboard.type('gone');
    await rerender(page);
    assert.equal((await focused(page)).tag, 'BODY');
    await context.close();
  });
});

describe('pointer tracking and whenIdle', () => {
  it('runs at once when no pointer is held, else once after the release, the last per key, each guarded', async () => {
    const { context, page } = await blankPage();
    const run = (fn) => withModule(page, 'js/render.js', fn);
    await run((m) => {
      window.__ran = [];
      m.whenIdle('a', () => window.__ran.push('now'));
    });
    assert.deepEqual(await page.evaluate(() => window.__ran), ['now']);

    await page.mouse.move(50, 50);
    await page.mouse.down();
    assert.equal(await run((m) => m.pointerHeld()), true);
    await run((m) => {
      m.whenIdle('a', () => window.__ran.push('replaced'));
      m.whenIdle('a', () => {
        throw new Error('one failing callback');
      });
      m.whenIdle('b', () => window.__ran.push('b'));
    });
    assert.deepEqual(await page.evaluate(() => window.__ran), ['now']);
    await page.mouse.up();
    assert.equal(await run((m) => m.pointerHeld()), false);
    await page.waitForFunction(() => window.__ran.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__ran), ['now', 'b']);
    assert.deepEqual(context.problems, ['page error: one failing callback']);
    await context.close();
  });
});
