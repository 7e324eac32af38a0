// The Connection view, the credentials sheet and the credential status they
// keep.
//
// Until the view is built there is no status to read: refreshStatus resolves
// at once to the last status (none), so start-up and the connect gate run
// their steps in order without a request, and the sheet has nothing to show.

let credentialStatus = null;

export function refreshStatus() {
  return Promise.resolve(credentialStatus);
}

export function needsSetup() {
  return false;
}

// Opens the credentials sheet; onSaved runs after a key has been saved.
export function openCredentialsModal(onSaved) {}

export function renderSetup(container) {}
