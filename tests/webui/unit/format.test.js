// The page's formatters: money, signed money, percent, colour class, age,
// date and HTML escaping. Signs and colours follow the value as shown, and
// the digits are the engine's own for the same number.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  ago, apportion, cls, escapeHtml, money, pct, shortDate, signedMoney, sumAsShown,
} from '../../../webui/js/format.js';

const BREAK_EVEN = 0.1 + 0.2 - 0.3; // 5.55e-17: a float residue, zero to the cent

describe('money, signedMoney and cls', () => {
  const cases = [
    // [value, money, signedMoney, cls]
    [12.5, '$12.50', '+$12.50', 'pos'],
    [-3, '-$3.00', '-$3.00', 'neg'],
    [undefined, '$0.00', '+$0.00', 'muted'],
    [null, '$0.00', '+$0.00', 'muted'],
    [0, '$0.00', '+$0.00', 'muted'],
    [-1.234, '-$1.23', '-$1.23', 'neg'],
    [-0.004, '$0.00', '+$0.00', 'muted'],
    [0.004, '$0.00', '+$0.00', 'muted'],
    [-0.005001, '-$0.01', '-$0.01', 'neg'],
    [BREAK_EVEN, '$0.00', '+$0.00', 'muted'],
    [-BREAK_EVEN, '$0.00', '+$0.00', 'muted'],
    [1234567.891, '$1234567.89', '+$1234567.89', 'pos'],
    ['7.5', '$7.50', '+$7.50', 'pos'],
    [Number.NaN, '$0.00', '+$0.00', 'muted'],
  ];
  for (const [v, m, s, c] of cases) {
    it(`${String(v)} → ${m} / ${s} / ${c}`, () => {
      assert.equal(money(v), m);
      assert.equal(signedMoney(v), s);
      assert.equal(cls(v), c);
    });
  }

  it('rounds and colours at the decimals asked for', () => {
    assert.equal(money(-0.004, 3), '-$0.004');
    assert.equal(signedMoney(0.00049, 3), '+$0.000');
    assert.equal(cls(-0.004, 3), 'neg');
    assert.equal(cls(-0.004), 'muted');
  });
});

// What the engine prints for a number (engine/base/pyformat.cpp: fixed,
// printf's %.*f, correctly rounded from the binary double with a tie to the
// even digit), as glibc prints it: [value, decimals, text]. Where a tie is
// exact in binary (0.125) it goes to the even digit; where the decimal text
// looks like a tie (59.855, 1.005, 2.675) the double lies below it.
const ENGINE_FIXED = [
  [59.855, 2, '59.85'],
  [0.125, 2, '0.12'],
  [0.375, 2, '0.38'],
  [0.625, 2, '0.62'],
  [1.005, 2, '1.00'],
  [2.675, 2, '2.67'],
  [1.115, 2, '1.11'],
  [123456.785, 2, '123456.79'],
  [1e15 + 0.5, 2, '1000000000000000.50'],
  [1e15 + 0.125, 2, '1000000000000000.12'],
  [1e15 + 0.5, 0, '1000000000000000'],
  [2.5, 0, '2'],
  [3.5, 0, '4'],
  [0.25, 1, '0.2'],
  [1e21, 2, '1000000000000000000000.00'],
  [1.5e22, 0, '15000000000000000000000'],
  [5e-324, 2, '0.00'],
  [-59.855, 2, '-59.85'],
  [-0.125, 2, '-0.12'],
  [-2.675, 2, '-2.67'],
  [-1e15 - 0.125, 2, '-1000000000000000.12'],
  [-0.005, 2, '-0.01'],
  [-0.015, 2, '-0.01'],
  [0.005, 2, '0.01'],
  [-2.5, 0, '-2'],
];

// The page's form of the engine's text: the sign before the "$", and no
// sign on a figure that shows as zero.
const asMoney = (text, plus = '') => {
  const negative = text.startsWith('-');
  const digits = negative ? text.slice(1) : text;
  return /^[0.]+$/.test(digits) || !negative ? `${plus}$${digits}` : `-$${digits}`;
};

describe('rounding as the engine does', () => {
  it("money and signedMoney give the engine's digits for every case", () => {
    for (const [v, dp, text] of ENGINE_FIXED) {
      assert.equal(money(v, dp), asMoney(text), `money(${v}, ${dp})`);
      assert.equal(signedMoney(v, dp), asMoney(text, '+'), `signedMoney(${v}, ${dp})`);
    }
  });

  it('pct multiplies by 100 first and rounds the product as the engine does', () => {
    // The engine's percent: fixed(value * 100.0, places) + "%".
    const cases = [
      [0.00125, 1, '0.1%'], // 0.125 exactly after the multiplication: a tie to even
      [0.02675, 1, '2.7%'],
      [0.59855, 2, '59.86%'], // 59.855000000000004 after the multiplication
      [0.025, 0, '2%'],
      [0.035, 0, '4%'],
      [-0.00125, 1, '-0.1%'],
    ];
    for (const [v, dp, text] of cases) assert.equal(pct(v, dp), text, `pct(${v}, ${dp})`);
  });

  it('a total as shown is the sum of its rows as shown, and colours with them', () => {
    assert.equal(money(sumAsShown([18.977, 18.977])), '$37.96');
    assert.equal(money(sumAsShown([0.125, 0.125])), '$0.24');
    assert.equal(signedMoney(sumAsShown([-0.004, -0.004, -0.004])), '+$0.00');
    assert.equal(cls(sumAsShown([-0.004, -0.004, -0.004])), 'muted');
  });
});

describe('apportion', () => {
  // [total, parts, the parts rounded so that they add up to the total as shown]
  const cases = [
    [97.594, [51.698, 45.896], [51.7, 45.89]],
    [55.012, [20.004, 30.004, 5.004], [20.01, 30, 5]],
    [37.954, [18.977, 18.977], [18.98, 18.97]],
    [12, [4.004, 4.004, 3.992], [4.01, 4, 3.99]],
    [0.25, [0.125, 0.125], [0.13, 0.12]],
    [-1.01, [-0.505, -0.505], [-0.5, -0.51]],
    [3.012, [1.004, 2.004], [1.01, 2]], // off by less than half a cent: still its parts
    [1.5, [], []],
  ];
  for (const [total, parts, expected] of cases) {
    it(`${total} over ${JSON.stringify(parts)} → ${JSON.stringify(expected)}`, () => {
      const got = apportion(total, parts);
      assert.deepEqual(got, expected);
      if (parts.length) assert.equal(money(sumAsShown(got)), money(total));
    });
  }

  it('rounds values that are not the total\'s parts each on its own', () => {
    assert.deepEqual(apportion(97.594, [51.698, 45.896, 3.3333]), [51.7, 45.9, 3.33]);
    assert.deepEqual(apportion(10, [1.004, 2.006]), [1, 2.01]);
  });
});

describe('pct', () => {
  const cases = [
    [0.1234, undefined, '12.3%'],
    [0.85, 0, '85%'],
    [undefined, undefined, '0.0%'],
    [-0.0001, undefined, '0.0%'],
    [1, 0, '100%'],
    [-0.25, 1, '-25.0%'],
  ];
  for (const [v, dp, text] of cases) it(`${String(v)} (dp ${dp ?? 1}) → ${text}`, () => assert.equal(pct(v, dp), text));
});

describe('ago', () => {
  const cases = [
    [undefined, '—'],
    [null, '—'],
    [0, '0s'],
    [-12, '0s'],
    [59.4, '59s'],
    [59.6, '1m'],
    [125, '2m'],
    [3599.4, '59m'],
    [3599.6, '1h 0m'],
    [3725, '1h 2m'],
    [86399.6, '1d 0h'],
    [90061, '1d 1h'],
  ];
  for (const [s, text] of cases) it(`${String(s)} → ${text}`, () => assert.equal(ago(s), text));
});

describe('shortDate', () => {
  it('gives the short month, day, hour and two-digit minute of Unix seconds', () => {
    const ts = new Date(2026, 7, 8, 15, 5).getTime() / 1000;
    const expected = new Date(ts * 1000).toLocaleString(undefined, {
      month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit',
    });
    assert.equal(shortDate(ts), expected);
    assert.match(shortDate(ts), /05/);
  });
});

describe('escapeHtml', () => {
  it('replaces the five markup characters and nothing else', () => {
    assert.equal(escapeHtml(`<img src=x onerror="go('&')">`), '&lt;img src=x onerror=&quot;go(&#39;&amp;&#39;)&quot;&gt;');
    assert.equal(escapeHtml('Lakers vs Celtics — é'), 'Lakers vs Celtics — é');
  });

  it('treats a missing value as empty and anything else as its text', () => {
    assert.equal(escapeHtml(undefined), '');
    assert.equal(escapeHtml(null), '');
    assert.equal(escapeHtml(42), '42');
  });
});
