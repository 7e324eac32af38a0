// Totals beside their parts in chromium, drawn from engine replies with
// sub-cent figures. The Dashboard's account value is the engine's figure
// rounded once, and the figures beside it are rounded so that they add up
// to it (largest remainder); "In positions" and the Positions view's totals
// are the totals of their columns as shown, so the rows add up to them.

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

// A page whose store nothing polls (no saved token: the connect gate).
async function quietPage() {
  const context = await newContext(browser);
  const page = await context.newPage();
  await page.goto(site.url);
  await eventually(() => isShown(page, 'gate'), { what: 'the page' });
  return { context, page };
}

// Draws the view `name` from a store holding `state`; resolves to its
// figures as [label, value] (the bankroll card's, else the stat boxes'), its
// table's headings and its rows' cell texts.
function drawn(page, name, state) {
  return withModule(page, `js/views/${name}.js`, async (view, viewName, s) => {
    const { store } = await import(new URL('js/store.js', document.baseURI).href);
    Object.assign(store, s);
    const el = document.getElementById(`view-${viewName}`);
    view[`render${viewName[0].toUpperCase()}${viewName.slice(1)}`](el);
    const texts = (root, selector) => [...root.querySelectorAll(selector)].map((n) => n.textContent.trim());
    const card = [...el.querySelectorAll('.card')].find((k) => k.querySelector('.metric-row'));
    return {
      figures: card
        ? [...card.querySelectorAll('.metric')].map((f) => texts(f, '.metric-label, .metric-value'))
        : [...el.querySelectorAll('.stat')].map((f) => texts(f, '.stat-label, .stat-value')),
      headings: texts(el, '.tbl thead th'),
      rows: [...el.querySelectorAll('.tbl tbody tr')].map((tr) => texts(tr, 'td')),
    };
  }, name, state);
}

// A table column's texts, by its heading.
const column = (shown, heading) => shown.rows.map((cells) => cells[shown.headings.indexOf(heading)]);

const row = (id, value, extra = {}) => ({
  market_id: `KXNBAGAME-26MAR14LALBOS-${id}`, question: 'Lakers vs Celtics', side: 'YES', entry_price: 0.5,
  current_price: 0.52, shares: 10, cost: 5, market_value: value, unrealized_pnl: 0.2, age_seconds: 60, ...extra,
});
const TWO_ROWS = [row('LAL', 18.977), row('BOS', 18.977)]; // each $18.98: the column adds up to $37.96

// [label, mode, status, config, positions, the card's figures as [label, value],
//  the Open positions table's Value column]
const BANKROLL_CASES = [
  ['simulation, set-aside hidden: the engine\'s 97.594 stays $97.59', 'paper',
    { balance: 51.698, position_value: 45.896, position_cost: 44, bank: 0, account_value: 97.594 },
    { harvest_enabled: false }, [],
    [['Account value', '$97.59'], ['Cash', '$51.70'], ['In positions', '$45.89']]],
  ['simulation with a set-aside bank', 'paper',
    { balance: 20.004, position_value: 30.004, bank: 5.004, account_value: 55.012 },
    { harvest_enabled: true, harvest_threshold: 60 }, [],
    [['Account value', '$55.01'], ['Cash', '$20.01'], ['In positions', '$30.00'], ['Set aside', '$5.00']]],
  ['simulation, positions valued at cost', 'paper',
    { balance: 1.005, position_cost: 2.335, bank: 0, account_value: 3.34 },
    { harvest_enabled: false }, [],
    [['Account value', '$3.34'], ['Cash', '$1.01'], ['In positions', '$2.33']]],
  ['simulation with positions listed: "In positions" is their Value column\'s total', 'paper',
    { balance: 51.698, position_value: 37.954, bank: 0, account_value: 89.652 },
    { harvest_enabled: false }, TWO_ROWS,
    [['Account value', '$89.65'], ['Cash', '$51.69'], ['In positions', '$37.96']], ['$18.98', '$18.98']],
  ['simulation with positions read at another moment than the status: no part bent to fit', 'paper',
    { balance: 51.698, position_value: 37.954, bank: 0, account_value: 89.652 },
    { harvest_enabled: false }, [row('LAL', 20), row('BOS', 20)],
    [['Account value', '$89.65'], ['Cash', '$51.70'], ['In positions', '$40.00']], ['$20.00', '$20.00']],
  ['live, a bank left with harvesting off', 'live',
    { balance: 51.698, position_value: 45.896, bank: 0.006, account_value: 97.6 },
    { harvest_enabled: false }, TWO_ROWS,
    [['Account value', '$97.60'], ['Trading balance', '$51.70'], ['Set aside', '$0.01'], ['Sets aside at', 'Off']],
    ['$18.98', '$18.98']],
  ['live engine without an account value: cash and bank', 'live',
    { balance: 10.004, bank: 2.004 },
    { harvest_enabled: true, harvest_threshold: 12.5 }, [],
    [['Account value', '$12.01'], ['Trading balance', '$10.01'], ['Set aside', '$2.00'], ['Sets aside at', '$12.50']]],
];

const cents = (text) => Math.round(Number(text.replace(/^([+-]?)\$/, '$1')) * 100);

describe('the bankroll card', () => {
  it('shows the engine\'s account value, and parts that add up to it', async () => {
    const { context, page } = await quietPage();
    for (const [label, mode, status, config, positions, figures, values = []] of BANKROLL_CASES) {
      const shown = await drawn(page, 'dashboard', {
        mode, status: { open_positions: positions.length, max_positions: 10, ...status }, config, positions,
      });
      assert.deepEqual(shown.figures, figures, label);
      assert.deepEqual(column(shown, 'Value'), values, label);
    }
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});

describe('the Positions view', () => {
  it('shows totals that its rows add up to', async () => {
    const { context, page } = await quietPage();
    const positions = [
      row('LAL', 18.977, { cost: 2.675, unrealized_pnl: 0.004 }), // $2.67: 2.675 lies below the half cent
      row('BOS', 18.977, { cost: 2.675, unrealized_pnl: 0.004 }),
      row('NYK', 0, { cost: 0.125, unrealized_pnl: 0.004 }), // $0.12: a half cent exactly, to the even digit
    ];
    const shown = await drawn(page, 'positions', { mode: 'paper', positions });
    assert.deepEqual(shown.figures, [
      ['Open', '3'], ['Cost basis', '$5.46'], ['Market value', '$37.96'], ['Unrealized P&L', '+$0.00'],
    ]);
    const total = (heading) => column(shown, heading).reduce((sum, text) => sum + cents(text), 0);
    assert.deepEqual([total('Cost'), total('Value'), total('P&L')], [546, 3796, 0]);
    assert.deepEqual(context.problems, []);
    await context.close();
  });
});
