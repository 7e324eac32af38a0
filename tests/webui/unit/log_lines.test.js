// The Logs view's lines: the colouring table (order, words against
// substrings, case), the filter and the escaped markup with the meta line.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { filterLines, lineTone, linesHtml, logMeta } from '../../../webui/js/log_lines.js';

describe('lineTone', () => {
  const cases = [
    // [line, colour class]
    ['12:00:01 [ERROR] BUY order refused', 'neg'], // red wins over the accent's BUY
    ['order failed: no liquidity', 'neg'],
    ['Traceback (most recent call last):', 'neg'],
    ['  File "x", in main — TRACEBACK follows', 'neg'],
    ['ERRORS were counted', ''], // not the word ERROR
    ['12:00:02 [WARNING] price is stale', 'amber'],
    ['warn: slow scan', 'amber'],
    ['WARNINGS: 3', ''], // neither word
    ['12:00:03 [signal] NBA LAL edge 4%', 'accent'],
    ['strategy fired on BOS', 'accent'], // FIRE inside a word
    ['buy 10 @ 0.55', 'accent'],
    ['SELL 10 @ 0.60', 'accent'],
    ['the buyer left', ''], // not the word BUY
    ['closed TP at 0.62', 'pos'],
    ['reason=SETTLE_WIN pnl +1.20', 'pos'],
    ['closed tp at 0.62', ''], // TP only in capitals
    ['reason=settle_win', ''],
    ['closed TP after a WARNING', 'amber'], // amber before green
    ['[csv] row written', ''],
    ['', ''],
  ];
  for (const [line, tone] of cases) {
    it(`${JSON.stringify(line)} → ${tone || 'plain'}`, () => assert.equal(lineTone(line), tone));
  }
});

describe('filterLines', () => {
  const lines = ['BUY 10 LAL', 'sell 5 BOS', 'Buyer found', '[csv] row'];
  const cases = [
    ['', lines],
    ['   ', lines],
    ['buy', ['BUY 10 LAL', 'Buyer found']],
    ['  BUY ', ['BUY 10 LAL', 'Buyer found']],
    ['[CSV]', ['[csv] row']],
    ['nothing', []],
  ];
  for (const [filter, kept] of cases) {
    it(`${JSON.stringify(filter)} keeps ${kept.length}`, () => assert.deepEqual(filterLines(lines, filter), kept));
  }
  it('reads a missing list as empty', () => assert.deepEqual(filterLines(undefined, 'x'), []));
});

describe('linesHtml and logMeta', () => {
  it('escapes every line and colours it by its raw text, one line each', () => {
    assert.equal(
      linesHtml(['<b>ERROR</b> & more', 'plain "q" \'s\'', 'TP <hit>']),
      '<span class="neg">&lt;b&gt;ERROR&lt;/b&gt; &amp; more</span>\n' +
        'plain &quot;q&quot; &#39;s&#39;\n' +
        '<span class="pos">TP &lt;hit&gt;</span>',
    );
  });
  it('counts the kept lines and the size in whole megabytes', () => {
    assert.equal(logMeta(400, 12_600_000), '400 lines · 13 MB on disk');
    assert.equal(logMeta(1, 400_000), '1 lines · 0 MB on disk');
    assert.equal(logMeta(0, undefined), '0 lines · 0 MB on disk');
  });
});
