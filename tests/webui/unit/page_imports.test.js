// Every module the page imports, statically or on demand, is a file of the
// repository: the build copies and builds in webui/ as the checkout holds it,
// so a module that only a local install step puts there would be missing
// from a plain build, with nothing failing until the page reaches for it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { REPO_ROOT, WEBUI_DIR } from '../support/paths.js';

function trackedFiles() {
  try {
    const out = execFileSync('git', ['ls-files', '-z', '--', 'webui'], { cwd: REPO_ROOT, encoding: 'utf8' });
    return new Set(out.split('\0').filter(Boolean).map((file) => path.join(REPO_ROOT, file)));
  } catch {
    return null; // not a git checkout
  }
}

// Relative specifiers of `import ... from '...'`, `import '...'` and `import('...')`.
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)'(\.{1,2}\/[^']+)'/g;

const tracked = trackedFiles();

describe('the page\'s modules', { skip: tracked ? false : 'needs: a git checkout' }, () => {
  it('import only files the repository holds', () => {
    const pending = [path.join(WEBUI_DIR, 'js', 'app.js')];
    const seen = new Set();
    const missing = [];
    while (pending.length > 0) {
      const file = pending.pop();
      if (seen.has(file)) continue;
      seen.add(file);
      for (const [, specifier] of readFileSync(file, 'utf8').matchAll(IMPORT)) {
        const target = path.resolve(path.dirname(file), specifier);
        if (tracked.has(target)) pending.push(target);
        else missing.push(`${path.relative(WEBUI_DIR, file)} imports ${specifier}`);
      }
    }
    assert.deepEqual(missing, []);
    assert.ok(seen.has(path.join(WEBUI_DIR, 'js', 'vendor', 'qrcode.js')), 'the walk reaches the on-demand imports');
  });
});
