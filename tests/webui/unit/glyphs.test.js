// Every character the page's own files hold (markup, scripts, style sheet,
// legal documents) is one that the base font draws: DejaVu Sans, which a
// Debian desktop has even without any symbol or emoji font. A symbol outside
// it would show as an empty box there; the page draws such symbols from SVG
// assets instead (assets/icons/).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { WEBUI_DIR } from '../support/paths.js';

const TEXT_FILES = /\.(html|js|css|md)$/;
const THIRD_PARTY = new Set(['vendor']); // not ours, and nothing of it is drawn as text

function fontconfig(program, args) {
  try {
    return execFileSync(program, args, { encoding: 'utf8' });
  } catch {
    return null;
  }
}

// The base font's code points as [first, last] ranges, or null without it.
function baseFontRanges() {
  const match = fontconfig('fc-match', ['--format=%{family}\n%{file}', 'DejaVu Sans']);
  if (!match) return null;
  const [family, file] = match.split('\n');
  if (!family.split(',').includes('DejaVu Sans')) return null;
  const charset = fontconfig('fc-query', ['--format=%{charset}', file]);
  if (!charset) return null;
  return charset.trim().split(/\s+/).map((range) => {
    const [first, last = first] = range.split('-');
    return [parseInt(first, 16), parseInt(last, 16)];
  });
}

function pageFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return THIRD_PARTY.has(entry.name) ? [] : pageFiles(full);
    return TEXT_FILES.test(entry.name) ? [full] : [];
  });
}

const ranges = baseFontRanges();

describe('characters of the page', { skip: ranges ? false : 'needs: DejaVu Sans and fontconfig (fc-match, fc-query)' }, () => {
  it('are all drawn by the base font', () => {
    const drawn = (cp) => ranges.some(([first, last]) => cp >= first && cp <= last);
    const missing = [];
    for (const file of pageFiles(WEBUI_DIR)) {
      const seen = new Set();
      for (const ch of readFileSync(file, 'utf8')) {
        const cp = ch.codePointAt(0);
        if (cp < 0x80 || seen.has(cp) || drawn(cp)) continue;
        seen.add(cp);
        missing.push(`${ch} (U+${cp.toString(16).toUpperCase().padStart(4, '0')}) in ${path.relative(WEBUI_DIR, file)}`);
      }
    }
    assert.deepEqual(missing, []);
  });
});
