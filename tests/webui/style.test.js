// The style sheet as the page shows it in chromium: tokens, layers, the
// window-drag regions, what can be selected, the narrow layout at 760 px
// and below, the credentials sheet at every window size, and reduced
// motion. No engine needed.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { REPO_ROOT } from './support/paths.js';
import { withModule } from './support/page.js';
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

// The application in view (as after a connect), at the given width.
async function appPage({ width = 1280, height = 860, reducedMotion } = {}) {
  const context = await newContext(browser, { viewport: { width, height }, ...(reducedMotion ? { reducedMotion } : {}) });
  const page = await context.newPage();
  await page.goto(site.url);
  await withModule(page, 'js/dom.js', (m) => m.showApp());
  return { context, page };
}

const style = (page, selector, property) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);

describe('tokens and layers', () => {
  it('holds the fifteen tokens', async () => {
    const { context, page } = await appPage();
    const tokens = await page.evaluate(() => {
      const css = getComputedStyle(document.documentElement);
      return Object.fromEntries(
        ['bg', 'sidebar', 'card', 'accent', 'green', 'red', 'amber', 'text', 'secondary', 'muted', 'border']
          .map((t) => [`--vx-${t}`, css.getPropertyValue(`--vx-${t}`).trim()])
          .concat(['--radius', '--radius-s', '--sidebar-w', '--titlebar-h'].map((t) => [t, css.getPropertyValue(t).trim()])),
      );
    });
    assert.deepEqual(tokens, {
      '--vx-bg': '#0f1217', '--vx-sidebar': '#14171f', '--vx-card': '#1c212b', '--vx-accent': '#00d9ad',
      '--vx-green': '#38d680', '--vx-red': '#f26161', '--vx-amber': '#f2b833', '--vx-text': '#ffffff',
      '--vx-secondary': 'rgba(255, 255, 255, 0.62)', '--vx-muted': 'rgba(255, 255, 255, 0.45)',
      '--vx-border': 'rgba(255, 255, 255, 0.07)', '--radius': '10px', '--radius-s': '7px', '--sidebar-w': '226px',
      '--titlebar-h': '24px',
    });
    await context.close();
  });

  it('stacks gate 50, legal gate, sheet and dialog 60 in that order, splash 70; "hidden" always wins', async () => {
    const { context, page } = await appPage();
    const layers = await page.evaluate(() =>
      ['gate', 'legal-gate', 'picker', 'modal', 'splash'].map((id) => getComputedStyle(document.getElementById(id)).zIndex),
    );
    assert.deepEqual(layers, ['50', '60', '60', '60', '70']);
    const hidden = await page.evaluate(() => {
      const modal = document.getElementById('modal');
      modal.classList.remove('hidden');
      const shown = getComputedStyle(modal).display;
      modal.classList.add('hidden');
      return [shown, getComputedStyle(modal).display];
    });
    assert.deepEqual(hidden, ['flex', 'none']);
    await context.close();
  });
});

describe('window chrome', () => {
  it('marks the top bar and the brand block as drag regions, their buttons, pill and images not', async () => {
    const { context, page } = await appPage();
    const regions = await page.evaluate(() =>
      ['.topbar', '.brand', '#btn-refresh', '#mode-pill', '.brand img', '.wordmark'].map((s) => {
        const el = document.querySelector(s);
        return [s, el.hasAttribute('data-window-drag'), getComputedStyle(el).getPropertyValue('-webkit-app-region') || getComputedStyle(el).getPropertyValue('app-region')];
      }),
    );
    assert.deepEqual(regions, [
      ['.topbar', true, 'drag'], ['.brand', true, 'drag'], ['#btn-refresh', false, 'no-drag'],
      ['#mode-pill', false, 'no-drag'], ['.brand img', false, 'no-drag'], ['.wordmark', false, 'no-drag'],
    ]);
    assert.equal(await page.$$eval('[data-drag-region]', (els) => els.length), 0);
    assert.equal(await style(page, '.topbar', 'cursor'), 'default');
    assert.equal(await style(page, '.wordmark', 'pointer-events'), 'none');
    await context.close();
  });

  it('pushes the top row below the title-bar band and keeps the brand and title level', async () => {
    const { context, page } = await appPage();
    assert.deepEqual([await style(page, '.sidebar', 'padding-top'), await style(page, '.topbar', 'padding-top')], ['40px', '40px']);
    const [brand, title] = await page.evaluate(() =>
      ['.brand-name', '#view-title'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return r.top + r.height / 2;
      }),
    );
    assert.ok(Math.abs(brand - title) < 8, `brand ${brand} and title ${title} level`);
    const [wordmark, view] = await page.evaluate(() => [
      document.querySelector('.wordmark').getBoundingClientRect().bottom,
      document.getElementById('view-dashboard').getBoundingClientRect().top,
    ]);
    assert.ok(wordmark <= view, 'the wordmark stays above the view');
    await context.close();
  });

  it('lets a click on Refresh through, although the bar is a drag region', async () => {
    const { context, page } = await appPage();
    await withModule(page, 'js/store.js', ({ store }) => {
      window.__refreshes = 0;
      store.refresh = () => {
        window.__refreshes += 1;
        return Promise.resolve();
      };
    });
    await page.click('#btn-refresh');
    assert.equal(await page.evaluate(() => window.__refreshes), 1);
    await context.close();
  });

  it('keeps the chrome from being selected, and lets view content, dialog and banner be', async () => {
    const { context, page } = await appPage();
    const select = await page.evaluate(() =>
      ['.sidebar', '.topbar', '.nav', '#conn-badge', '.quick-stats', '#mode-switch', '#btn-pause', '#view-dashboard', '.modal-box', '#err-banner']
        .map((s) => getComputedStyle(document.querySelector(s)).userSelect),
    );
    assert.deepEqual(select, ['none', 'none', 'none', 'none', 'none', 'none', 'none', 'text', 'text', 'text']);
    await context.close();
  });
});

describe('narrow screens', () => {
  const layout = (page) => page.evaluate(() => ({
    wordmark: getComputedStyle(document.querySelector('.wordmark')).display,
    nav: [getComputedStyle(document.getElementById('nav')).flexDirection, getComputedStyle(document.getElementById('nav')).overflowX],
    app: getComputedStyle(document.getElementById('app')).flexDirection,
    titlebar: getComputedStyle(document.documentElement).getPropertyValue('--titlebar-h').trim(),
    widest: Math.max(...[...document.querySelectorAll('#app *')].map((el) => el.getBoundingClientRect().right)),
    scrollWidth: document.documentElement.scrollWidth,
  }));

  it('at 760 px: no wordmark, the navigation one sideways-scrolling row, nothing wider than the screen', async () => {
    const { context, page } = await appPage({ width: 760 });
    const l = await layout(page);
    assert.deepEqual([l.wordmark, l.nav, l.app, l.titlebar], ['none', ['row', 'auto'], 'column', '0px']);
    assert.ok(l.scrollWidth <= 760, `page ${l.scrollWidth} px wide`);
    await context.close();
  });

  it('at 761 px: the desktop layout', async () => {
    const { context, page } = await appPage({ width: 761 });
    const l = await layout(page);
    assert.deepEqual([l.wordmark, l.nav, l.app, l.titlebar], ['block', ['column', 'visible'], 'row', '24px']);
    await context.close();
  });
});

// The window's smallest size, from the desktop's compiled-in configuration.
function windowMinimum() {
  const config = readFileSync(path.join(REPO_ROOT, 'desktop/app_config/app_config.cpp'), 'utf8');
  const value = (name) => Number(new RegExp(`\\.${name} = (\\d+)`).exec(config)[1]);
  return { width: value('min_width'), height: value('min_height') };
}

describe('the credentials sheet', () => {
  // Where each of the sheet's actions (and its message line) is cut off: by the window, or by an ancestor
  // that clips (a scrolling box); none when it shows whole.
  const cutOff = (page) => page.evaluate(() => {
    const within = (r, box) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.left >= box.left - 0.5 &&
      r.right <= box.right + 0.5;
    return ['#cred-not-now', '#cred-save', '#cred-msg'].flatMap((selector) => {
      const el = document.querySelector(selector);
      const r = el.getBoundingClientRect();
      const cuts = [];
      if (!within(r, { top: 0, left: 0, bottom: innerHeight, right: innerWidth })) cuts.push('the window');
      for (let box = el.parentElement; box; box = box.parentElement) {
        if (getComputedStyle(box).overflowY === 'visible' && getComputedStyle(box).overflowX === 'visible') continue;
        const b = box.getBoundingClientRect();
        const inner = { top: b.top + box.clientTop, left: b.left + box.clientLeft };
        Object.assign(inner, { bottom: inner.top + box.clientHeight, right: inner.left + box.clientWidth });
        if (!within(r, inner)) cuts.push(`.${[...box.classList].join('.')}`);
      }
      return cuts.map((cut) => `${selector} by ${cut}`);
    });
  });

  it('keeps its buttons in view at every window size down to the window\'s smallest', async () => {
    const smallest = windowMinimum();
    assert.ok(smallest.width > 0 && smallest.height > 0, 'the configured minimum');
    for (const size of [{ width: 1400, height: 900 }, { width: 1280, height: 860 }, { width: 1280, height: 720 },
      { width: 1024, height: 700 }, smallest]) {
      const { context, page } = await appPage(size);
      await withModule(page, 'js/credentials_sheet.js', (m) => m.openCredentialsModal());
      assert.equal(await page.$eval('#picker .cred-sheet details', (d) => d.open), true, 'the key steps open');
      assert.deepEqual(await cutOff(page), [], `${size.width}×${size.height}`);
      await context.close();
    }
  });
});

describe('reduced motion', () => {
  async function activeMark(reducedMotion) {
    const { context, page } = await appPage({ reducedMotion });
    await withModule(page, 'js/splash.js', (m) => {
      m.showSplash();
      m.splashStep('engine');
    });
    const mark = await page.$eval('.splash-step.active .splash-mark', (el) => {
      const s = getComputedStyle(el);
      return [s.animationName, s.borderTopColor];
    });
    const fade = await style(page, '#splash', 'transition-duration');
    await context.close();
    return { mark, fade };
  }

  it('spins the active splash mark, or keeps it still with its accent edge when asked', async () => {
    assert.deepEqual(await activeMark('no-preference'), { mark: ['splash-spin', 'rgb(0, 217, 173)'], fade: '0.25s' });
    assert.deepEqual(await activeMark('reduce'), { mark: ['none', 'rgb(0, 217, 173)'], fade: '0s' });
  });
});
