// The views table, in navigation order. A view that renders itself is
// rendered once on entry and then drives itself; every other view is
// re-rendered on store changes while it is visible. The navigation's
// buttons, with their icons, are in index.html.

import { renderControls } from './controls.js';
import { renderDashboard } from './dashboard.js';
import { renderDiagnosis } from './diagnosis.js';
import { renderLogs } from './logs.js';
import { renderPositions } from './positions.js';
import { renderServer } from './server.js';
import { renderSetup } from './setup.js';
import { renderTrades } from './trades.js';

export const VIEWS = Object.freeze([
  { id: 'dashboard', title: 'Dashboard', rendersItself: false, render: renderDashboard },
  { id: 'positions', title: 'Positions', rendersItself: false, render: renderPositions },
  { id: 'controls', title: 'Controls', rendersItself: false, render: renderControls },
  { id: 'trades', title: 'Trades', rendersItself: false, render: renderTrades },
  { id: 'diagnosis', title: 'Diagnosis', rendersItself: false, render: renderDiagnosis },
  { id: 'logs', title: 'Logs', rendersItself: true, render: renderLogs },
  { id: 'setup', title: 'Connection', rendersItself: true, render: renderSetup },
  { id: 'server', title: 'Run on a server', rendersItself: true, render: renderServer },
]);

export function viewById(id) {
  return VIEWS.find((v) => v.id === id) ?? null;
}
