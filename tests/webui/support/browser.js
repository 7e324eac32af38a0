// Debian's chromium through playwright-core: one browser per test file, a
// fresh context (own storage, own clock) per test.

import { CHROMIUM } from './paths.js';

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

// Each launch gets a fresh temporary profile of its own.
export function launchBrowser() {
  return playwright.chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_FLAGS] });
}

// A context whose pages report their console errors and uncaught exceptions
// in `problems` (a test can assert the page stayed clean).
export async function newContext(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...options });
  context.problems = [];
  context.on('page', (page) => watchPage(page, context.problems));
  return context;
}

function watchPage(page, problems) {
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    problems.push(`console: ${message.text()}`);
  });
}
