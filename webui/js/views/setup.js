// The Connection view and the credential status it keeps.
//
// Until the view is built there is no status to read: refreshStatus resolves
// at once to the last status (none), so start-up and the connect gate run
// their steps in order without a request.

let credentialStatus = null;

export function refreshStatus() {
  return Promise.resolve(credentialStatus);
}

export function needsSetup() {
  return false;
}

export function renderSetup(container) {}
