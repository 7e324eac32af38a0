// The picker's bankroll step without a page: the balance it starts from, the
// amount box's text, the wait for a restarted engine, and a reset of the
// server's simulation bot (no local port to adopt).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  BANKROLL_BACKED_OUT,
  BANKROLL_DONE,
  amountBoxText,
  applyBalance,
  currentSimBalance,
  waitForEngine,
} from '../../../webui/js/picker_bankroll.js';
import { store } from '../../../webui/js/store.js';

describe('the starting point', () => {
  const cases = [
    ['the status balance', { status: { balance: 250 }, config: { starting_balance: 100 } }, 250],
    ['the starting balance without a status', { status: null, config: { starting_balance: 80 } }, 80],
    ['100 without either', { status: null, config: null }, 100],
    ['100 for a balance of 0', { status: { balance: 0 }, config: { starting_balance: 80 } }, 100],
    ['100 for text that is no number', { status: { balance: 'lots' }, config: null }, 100],
  ];
  for (const [name, s, expected] of cases) it(name, () => assert.equal(currentSimBalance(s), expected));

  const boxes = [[100, '100'], [93.5, '93.50'], [100.004, '100'], [99.996, '100'], [100.006, '100.01'], [2.5, '2.50']];
  for (const [balance, text] of boxes) it(`the box shows ${balance} as "${text}"`, () => assert.equal(amountBoxText(balance), text));
});

// A store that connects after `connectAt` refreshes (never when 0).
function fakeStore({ remote = false, connectAt = 0 } = {}) {
  return {
    isRemote: remote,
    connected: false,
    refreshes: 0,
    async refresh() {
      this.refreshes += 1;
      if (connectAt > 0 && this.refreshes >= connectAt) this.connected = true;
    },
  };
}

describe('waiting for the restarted engine', () => {
  it('stops at the first refresh that connects', async () => {
    const s = fakeStore({ connectAt: 3 });
    const pauses = [];
    assert.equal(await waitForEngine(s, async (ms) => pauses.push(ms)), true);
    assert.equal(s.refreshes, 3);
    assert.deepEqual(pauses, [500, 500]);
  });

  it('gives up silently after 20 tries here, 60 for a server', async () => {
    for (const [remote, tries] of [[false, 20], [true, 60]]) {
      const s = fakeStore({ remote });
      const pauses = [];
      assert.equal(await waitForEngine(s, async (ms) => pauses.push(ms)), false);
      assert.equal(s.refreshes, tries);
      assert.equal(pauses.length, tries - 1);
    }
  });
});

describe('a reset of the server\'s simulation bot', () => {
  const saved = {};
  const invoked = [];
  before(() => {
    Object.assign(saved, { settings: store.settings, mode: store.mode, refresh: store.refresh, status: store.status });
    globalThis.window = { marrowind: { invoke: async (name, args) => { invoked.push([name, args]); return 0; } } };
    store.settings = { ...store.settings, simPort: 8788, livePort: 8787, remote: { url: 'https://bots.example', token: 't' } };
    store.mode = 'paper';
    store.status = { balance: 100 };
    store.refresh = async () => { store.connected = true; };
  });
  after(() => {
    delete globalThis.window;
    Object.assign(store, saved);
  });

  it('resolves to 0: the stored ports stay, then the pick goes on', async () => {
    const said = [];
    const outcome = await applyBalance({ value: '250' }, (text, error) => said.push([text, error]));
    assert.equal(outcome, BANKROLL_DONE);
    assert.deepEqual(invoked, [['reset_simulation', { balance: 250 }]]);
    assert.deepEqual([store.settings.simPort, store.settings.livePort], [8788, 8787]);
    assert.deepEqual(said, [
      ['Setting the simulation account to $250.00…', false],
      ['Simulation account set to $250.00 — starting…', false],
    ]);
  });

  it('an amount that is not above zero backs out before anything is sent', async () => {
    invoked.length = 0;
    for (const value of ['0', '-5', '', 'abc']) {
      const said = [];
      assert.equal(await applyBalance({ value }, (text, error) => said.push([text, error])), BANKROLL_BACKED_OUT);
      assert.deepEqual(said, [['Enter a starting amount above zero first.', true]]);
    }
    assert.deepEqual(invoked, []);
  });
});
