// The update banner's entry point. The checks, the banner and the install
// come with the banner itself; until then starting them does nothing.

export function initUpdates() {}

export function pendingUpdate() {
  return null;
}
