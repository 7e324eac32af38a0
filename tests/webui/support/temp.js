// Temporary folders for one test file, removed when it ends.

import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const made = [];

process.on('exit', () => {
  if (process.env.QUORVANE_KEEP_TEMP) return;
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
});

export function tempDir(prefix = 'webui') {
  const dir = mkdtempSync(path.join(os.tmpdir(), `quorvane-${prefix}-`));
  made.push(dir);
  return dir;
}
