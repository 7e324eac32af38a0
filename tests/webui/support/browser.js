// Debian's chromium through playwright-core: one browser per test file, a
// fresh context (own storage, own clock) per test.

import { CHROMIUM, PAGE_CHROMIUM } from './paths.js';

let playwright;
try {
  playwright = await import('playwright-core');
} catch {
  throw new Error('playwright-core is not installed: run scripts/setup (or npm install) in the repository');
}

export const CHROMIUM_FLAGS = Object.freeze([
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]);

// Each launch gets a fresh temporary profile of its own. The page runs in the
// headless shell; `browserUi` asks for the full browser, for what only its own
// interface does (fetching the page's icon) and for figures of the browser
// users run.
export function launchBrowser({ browserUi = false } = {}) {
  const executablePath = browserUi ? CHROMIUM : PAGE_CHROMIUM;
  return playwright.chromium.launch({ executablePath, headless: true, args: [...CHROMIUM_FLAGS] });
}

// The product's own ports. Whatever listens there on this machine (a user's
// bots, any other program) is never what a page under test talks to: a
// request there fails as if nothing listened, and is noted in the context's
// `productPortCalls`. Every test gives its pages the ports it chose.
const PRODUCT_PORTS = new Set(['8787', '8788']);

// Counts the page's fetches that wait for their reply: from the call until
// the head has come, and a body the page reads until it has been read. A
// test lets them end before it moves the page's clock (page.js), so that a
// slow reply is neither timed out by the moved clock nor the cause of a
// skipped poll. Serialised into every page: it uses nothing from outside.
function countRequestsOut() {
  if (Object.prototype.hasOwnProperty.call(window, '__requestsOut')) return;
  let out = 0;
  Object.defineProperty(window, '__requestsOut', { get: () => out });
  const track = (promise) => {
    out += 1;
    const end = () => {
      out -= 1;
    };
    promise.then(end, end);
    return promise;
  };
  const send = window.fetch;
  window.fetch = function fetch(...args) {
    return track(send.apply(this, args));
  };
  for (const name of ['text', 'json', 'arrayBuffer', 'blob', 'formData']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function readBody(...args) {
      return track(read.apply(this, args));
    };
  }
}

// A context whose pages report their console errors and uncaught exceptions
// in `problems` (a test can assert the page stayed clean), count their
// requests out, and never reach the product's own ports on this machine.
export async function newContext(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...options });
  context.problems = [];
  context.productPortCalls = [];
  context.on('page', (page) => watchPage(page, context.problems));
  await context.addInitScript(countRequestsOut);
  await context.route(
    (url) => PRODUCT_PORTS.has(url.port),
    (route) => {
      context.productPortCalls.push(route.request().url());
      return route.abort('connectionrefused');
    },
  );
  return context;
}

function watchPage(page, problems) {
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    problems.push(`console: ${message.text()}`);
  });
}
