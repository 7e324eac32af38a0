// Where the repository, the built programs and the browser are. CTest passes
// each program's path in the environment; run by hand, the release build's
// folder is used.

import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const WEBUI_DIR = path.join(REPO_ROOT, 'webui');
const BUILD_DIR = process.env.QUORVANE_BUILD_DIR || path.join(REPO_ROOT, 'build', 'release');

function program(variable, fallback) {
  const value = process.env[variable];
  return value && value.trim() !== '' ? value : path.join(BUILD_DIR, fallback);
}

export const PROGRAMS = Object.freeze({
  engine: program('QUORVANE_ENGINE_BIN', 'bin/quorvane-engine'),
  fakeExchange: program('QUORVANE_FAKE_EXCHANGE', 'tests/fake-exchange'),
  fakeEspn: program('QUORVANE_FAKE_ESPN', 'tests/fake-espn'),
  serverFront: program('QUORVANE_SERVERFRONT', 'tests/serverfront'),
  sshServer: program('QUORVANE_SSH_SERVER', 'tests/ssh-server'),
});

// The full browser, as users run it: its own interface (tabs, the page's icon)
// included.
export const CHROMIUM = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium';

// Chromium's headless shell: the same engine without the browser's interface,
// a fraction of the full browser's processor time per page. Tests of the page
// run in it; where it isn't installed, in the full browser.
const HEADLESS_SHELL = process.env.QUORVANE_HEADLESS_CHROMIUM || '/usr/bin/chromium-headless-shell';
export const PAGE_CHROMIUM = existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : CHROMIUM;

// The desktop's headless driver, or null when this build has none.
export function driverProgram() {
  const candidates = [process.env.MARROWIND_DRIVER, path.join(BUILD_DIR, 'bundle', 'marrowind-driver')];
  return candidates.find((p) => p && existsSync(p)) ?? null;
}

// Throws a sentence that says what to build when a program is missing.
export function requireProgram(file) {
  if (!existsSync(file)) {
    throw new Error(`${file} is missing: build the project first (make build, or cmake --build build/release)`);
  }
  return file;
}
