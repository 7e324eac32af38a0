// Keeps the window pointed at the local engines: they choose a new port at
// every start, so a saved port goes stale. Inside the desktop window only,
// one re-sync at a time, at most one every 4 s.

import { autoConfigure, inShell } from './bridge.js';
import { store } from './store.js';

export const RESYNC_INTERVAL_MS = 4000;

let running = false;
let lastStart = -Infinity;

export async function resyncPorts() {
  if (!inShell() || running) return;
  const now = Date.now();
  if (now - lastStart < RESYNC_INTERVAL_MS) return;
  running = true;
  lastStart = now;
  try {
    const before = [store.settings.simPort, store.settings.livePort];
    await autoConfigure(store, false);
    const after = [store.settings.simPort, store.settings.livePort];
    if (before[0] !== after[0] || before[1] !== after[1]) await store.refresh();
  } catch {
    // The next poll's paint tries again.
  } finally {
    running = false;
  }
}
