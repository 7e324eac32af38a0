// The legal part's entry points for the chrome: the documents viewer, the
// acceptance screen, and the gate in front of live trading. The binding gate
// is the shell's acceptance record, which it checks before it starts a live
// engine; so when the shell cannot be asked, the page's gate lets the switch
// through and the shell's own refusal applies.

import { inShell, invoke } from './bridge.js';
import { showAcceptance } from './legal/acceptance.js';

export { showAcceptance } from './legal/acceptance.js';
export { showDocs } from './legal/viewer.js';

// The shell's legal_status reply, or null when it cannot be asked.
export async function legalStatus() {
  if (!inShell()) return null;
  try {
    const reply = await invoke('legal_status', {});
    return reply !== null && typeof reply === 'object' ? reply : null;
  } catch {
    return null;
  }
}

// Whether live trading may proceed, after the acceptance screen if needed.
export async function ensureAccepted() {
  if (!inShell()) return true; // a browser talks to an engine the user started
  const status = await legalStatus();
  if (status === null) return true;
  if (status.accepted === true) return true;
  return showAcceptance();
}
