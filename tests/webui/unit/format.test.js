// The page's formatters: money, signed money, percent, colour class, age,
// date and HTML escaping. Signs and colours follow the value as shown.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { ago, cls, escapeHtml, money, pct, shortDate, signedMoney } from '../../../webui/js/format.js';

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
