// The splash's own operations, driven through the page's module on the
// page's clock: the steps shown from a given step, unknown keys, the
// elapsed time, finishing and hiding, and the still ring under reduced motion.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { eventually, isShown, withModule } from './support/page.js';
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

async function pausedPage(options = {}) {
  const context = await newContext(browser, options);
  const page = await context.newPage();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.goto(site.url);
  await eventually(() => isShown(page, 'gate'), { what: 'the page to boot' });
  return { context, page };
}

const splash = (page, fn, ...args) => withModule(page, 'js/splash.js', fn, ...args);

function stepsOf(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#splash .splash-step')]
      .filter((s) => !s.classList.contains('hidden'))
      .map((s) => [s.querySelector('.splash-label').textContent, s.classList.contains('active') ? 'active' : s.classList.contains('done') ? 'done' : '']),
  );
}

describe('the splash', () => {
  it('shown from "engine" lists only its last three steps, with the sub-line given', async () => {
    const { context, page } = await pausedPage();
    await splash(page, (m) => m.showSplash({ subtitle: 'Starting the live bot…', from: 'engine' }));
    assert.deepEqual(await stepsOf(page), [
      ['Launching the trading engine', ''],
      ['Waiting for the engine to come online', ''],
      ['Connecting to your bot', ''],
    ]);
    assert.equal(await page.textContent('#splash .splash-sub'), 'Starting the live bot…');
    await splash(page, (m) => m.splashStep('port'));
    assert.deepEqual((await stepsOf(page)).map((s) => s[1]), ['done', 'active', '']);
    await context.close();
  });

  it('ignores an unknown step key and starts afresh when shown again', async () => {
    const { context, page } = await pausedPage();
    await splash(page, (m) => {
      m.showSplash();
      m.splashStep('token');
      m.splashStep('warp-drive');
      m.splashNote('context');
    });
    assert.deepEqual(await stepsOf(page), [
      ['Starting up', 'done'],
      ['Reading your settings', 'active'],
      ['Launching the trading engine', ''],
      ['Waiting for the engine to come online', ''],
      ['Connecting to your bot', ''],
    ]);
    await page.clock.runFor(3000);
    assert.equal(await page.textContent('#splash .splash-elapsed'), '3s');
    await splash(page, (m) => m.showSplash());
    assert.ok((await stepsOf(page)).every(([, mark]) => mark === ''));
    assert.equal(await page.textContent('#splash .splash-elapsed'), '0s');
    assert.equal(await page.textContent('#splash .splash-note'), '');
    assert.equal(await page.textContent('#splash .splash-sub'), 'Getting your bot ready…');
    await context.close();
  });

  it('finishes with every step done and fades out at once, for 260 ms', async () => {
    const { context, page } = await pausedPage();
    assert.equal(await splash(page, (m) => { m.finishSplash(); return document.getElementById('splash').classList.contains('hidden'); }), true,
      'finishing a splash never shown does nothing');
    const fading = await splash(page, (m) => {
      m.showSplash();
      m.splashStep('port');
      m.splashNote('note');
      m.finishSplash();
      const el = document.getElementById('splash');
      return [el.classList.contains('fading'), getComputedStyle(el).pointerEvents];
    });
    assert.deepEqual(fading, [true, 'none']);
    assert.ok((await stepsOf(page)).every(([, mark]) => mark === 'done'));
    assert.equal(await page.textContent('#splash .splash-note'), '');
    await splash(page, (m) => m.splashStep('shell'));
    assert.ok((await stepsOf(page)).every(([, mark]) => mark === 'done'), 'a step after the finish changes nothing');
    await page.clock.runFor(259);
    assert.equal(await isShown(page, 'splash'), true);
    await page.clock.runFor(1);
    assert.equal(await isShown(page, 'splash'), false);
    await context.close();
  });

  it('shows a still ring for the active step under reduced motion', async () => {
    const { context, page } = await pausedPage({ reducedMotion: 'reduce' });
    await splash(page, (m) => { m.showSplash(); m.splashStep('shell'); });
    const animation = await page.evaluate(() => getComputedStyle(document.querySelector('#splash .splash-step.active .splash-mark')).animationName);
    assert.equal(animation, 'none');
    await context.close();

    const moving = await pausedPage();
    await splash(moving.page, (m) => { m.showSplash(); m.splashStep('shell'); });
    assert.equal(
      await moving.page.evaluate(() => getComputedStyle(document.querySelector('#splash .splash-step.active .splash-mark')).animationName),
      'splash-spin',
    );
    await moving.context.close();
  });
});
