// The page's one entry module. Start-up order: the chrome's and the gate's
// handlers, the chrome's paint on every store change, the update checks,
// then boot.

import { boot } from './boot.js';
import { paint, wireChrome } from './chrome.js';
import { wireGate } from './gate.js';
import { store } from './store.js';
import { initUpdates } from './updates.js';

wireChrome();
wireGate();
store.subscribe(paint);
initUpdates();
boot();
