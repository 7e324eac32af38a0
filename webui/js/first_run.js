// The credentials sheet opens by itself at most once between two presses of
// a mode button.

import { openCredentialsModal, refreshStatus } from './views/setup.js';

let sentToSetup = false;

export function rearmSetupSheet() {
  sentToSetup = false;
}

// Opens the sheet unless it was opened by itself already.
export function openSetupSheetOnce() {
  if (sentToSetup) return;
  sentToSetup = true;
  openCredentialsModal();
}

// Reads the credential status; when none is known or no key is stored,
// opens the sheet (noted as opened) with `onSaved` as its success step.
export async function offerSetupSheet(onSaved) {
  let status;
  try {
    status = await refreshStatus();
  } catch {
    status = null;
  }
  if (status && status.configured !== false) return;
  sentToSetup = true;
  openCredentialsModal(onSaved);
}
