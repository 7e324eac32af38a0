// Starting an engine from the page: the shell's start_engine, with the
// splash shown only when the start takes longer than a moment.

import { endpoints, startEngine } from './bridge.js';
import { hideSplash, showSplash, splashNote, splashSkipped, splashStep } from './splash.js';

export const SPLASH_AFTER_MS = 400;
const PROGRESS_EVERY_MS = 700;
export const START_NOTE = 'This is the slow part — it only happens once per start.';

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function hasPort(endpoint) {
  return Boolean(endpoint) && typeof endpoint.port === 'number' && endpoint.port > 0;
}

// Follows the engine coming up on the splash, for display only.
async function followStart(mode, isSettled) {
  let noted = false;
  while (!isSettled() && !splashSkipped()) {
    const reply = await endpoints();
    if (isSettled()) return;
    const endpoint = reply ? reply[mode] : null;
    if (hasPort(endpoint)) {
      splashStep('connect');
      return;
    }
    if (endpoint && endpoint.running && !noted) {
      noted = true;
      splashStep('port');
      splashNote(START_NOTE);
    }
    await sleep(PROGRESS_EVERY_MS);
  }
}

// Starts the `mode` engine ("sim" or "live") and resolves to its port; the
// splash shows `subtitle` when the start takes more than 400 ms. A failure
// hides the splash at once and is passed on unchanged.
export async function startWithProgress(mode, subtitle) {
  let settled = false;
  const start = startEngine(mode);
  start.then(
    () => {
      settled = true;
    },
    () => {
      settled = true;
    },
  );
  await sleep(SPLASH_AFTER_MS);
  if (settled) return start;

  showSplash({ subtitle, from: 'engine' });
  splashStep('engine');
  followStart(mode, () => settled);
  try {
    const port = await start;
    splashNote('');
    splashStep('connect');
    return port;
  } catch (e) {
    hideSplash();
    throw e;
  }
}
