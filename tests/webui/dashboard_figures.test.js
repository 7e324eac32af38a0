// The Dashboard's bankroll card in chromium, drawn from engine replies with
// sub-cent figures: the account value shown is the sum of the parts shown
// beside it, each rounded to the cent, never a separately rounded total that
// is a cent off.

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

// [label, mode, status, config, the card's figures as [label, value]]
const CASES = [
  ['simulation, set-aside hidden', 'paper',
    { balance: 51.698, position_value: 45.896, position_cost: 44, bank: 0, account_value: 97.594 },
    { harvest_enabled: false },
    [['Account value', '$97.60'], ['Cash', '$51.70'], ['In positions', '$45.90']]],
  ['simulation with a set-aside bank', 'paper',
    { balance: 20.004, position_value: 30.004, bank: 5.004, account_value: 55.012 },
    { harvest_enabled: true, harvest_threshold: 60 },
    [['Account value', '$55.00'], ['Cash', '$20.00'], ['In positions', '$30.00'], ['Set aside', '$5.00']]],
  ['simulation, positions valued at cost', 'paper',
    { balance: 1.005, position_cost: 2.335, bank: 0, account_value: 3.34 },
    { harvest_enabled: false },
    [['Account value', '$3.33'], ['Cash', '$1.00'], ['In positions', '$2.33']]],
  ['live, a bank left with harvesting off', 'live',
    { balance: 51.698, position_value: 45.896, bank: 0.006, account_value: 97.6 },
    { harvest_enabled: false },
    [['Account value', '$97.61'], ['Trading balance', '$51.70'], ['Set aside', '$0.01'], ['Sets aside at', 'Off']]],
  ['live engine without an account value: cash and bank', 'live',
    { balance: 10.004, bank: 2.004 },
    { harvest_enabled: true, harvest_threshold: 12.5 },
    [['Account value', '$12.00'], ['Trading balance', '$10.00'], ['Set aside', '$2.00'], ['Sets aside at', '$12.50']]],
];

describe('the bankroll card', () => {
  it('shows an account value that its parts add up to', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(site.url);
    await eventually(() => isShown(page, 'gate'), { what: 'the page' }); // no saved token: nothing polls
    for (const [label, mode, status, config, figures] of CASES) {
      const shown = await withModule(page, 'js/views/dashboard.js', ({ renderDashboard }, m, s, c) =>
        import(new URL('js/store.js', document.baseURI).href).then(({ store }) => {
          Object.assign(store, { mode: m, status: { open_positions: 0, max_positions: 10, ...s }, config: c });
          const el = document.getElementById('view-dashboard');
          renderDashboard(el);
          const card = [...el.querySelectorAll('.card')].find((k) => k.querySelector('.metric-row'));
          return [...card.querySelectorAll('.metric')].map((f) => [
            f.querySelector('.metric-label').textContent,
            f.querySelector('.metric-value').textContent,
          ]);
        }), mode, status, config);
      assert.deepEqual(shown, figures, label);
    }
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});
