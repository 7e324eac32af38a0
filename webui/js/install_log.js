// The installer's output as the page shows it: its machine-readable marker
// lines (one of them carries the server's token) left out, at most one
// empty line in a row, no white space at either end.

const MARKER_LINE = /^MARROWIND_[A-Z_]+(=|$)/;

export function cleanLog(text) {
  return String(text ?? '')
    .split(/\r?\n/)
    .filter((line) => !MARKER_LINE.test(line.trim()))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
