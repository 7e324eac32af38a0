// The engine's log lines as the Logs view shows them: the filter, the colour
// of a line and the escaped, coloured markup of the kept lines. Pure
// functions.

import { html, join } from './html.js';

// Tested on the raw line in order; the first match gives the colour class.
// "A word" is bounded by non-word characters; other tests are substrings.
export const LINE_TONES = Object.freeze([
  [/\b(?:ERROR|FAILED)\b|traceback/i, 'neg'],
  [/\b(?:WARN|WARNING)\b/i, 'amber'],
  [/\[signal\]|fire|\b(?:BUY|SELL)\b/i, 'accent'],
  [/SETTLE_WIN|\bTP\b/, 'pos'],
]);

// The colour class of a line, or '' when it stays in the block's colour.
export function lineTone(line) {
  const text = String(line ?? '');
  for (const [test, tone] of LINE_TONES) {
    if (test.test(text)) return tone;
  }
  return '';
}

// The lines that contain the filter text (trimmed, any case); all of them
// for an empty filter.
export function filterLines(lines, filterText) {
  const list = Array.isArray(lines) ? lines : [];
  const wanted = String(filterText ?? '').trim().toLowerCase();
  if (wanted === '') return list;
  return list.filter((line) => String(line ?? '').toLowerCase().includes(wanted));
}

// Markup of the lines, each escaped and coloured, one per line.
export function linesHtml(lines) {
  const coloured = (line) => {
    const tone = lineTone(line);
    return tone ? html`<span class="${tone}">${line}</span>` : html`${line}`;
  };
  return String(join(lines.map(coloured), '\n'));
}

// The meta line of a log reply after filtering: "<n> lines · <size> MB on disk".
export function logMeta(keptCount, sizeBytes) {
  const size = Number(sizeBytes);
  const megabytes = Number.isFinite(size) ? size / 1000000 : 0;
  return `${keptCount} lines · ${megabytes.toFixed(0)} MB on disk`;
}
