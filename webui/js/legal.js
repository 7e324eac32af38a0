// The legal part's entry points for the chrome: the documents viewer and
// the acceptance gate in front of live trading. They come with the legal
// screens; until then the viewer opens nothing and the gate lets the live
// switch proceed, as when the shell cannot be asked: the shell's own
// acceptance record still decides whether a live engine starts.

export function ensureAccepted() {
  return Promise.resolve(true);
}

export function showDocs(name = 'EULA.md') {
  return Promise.resolve();
}
