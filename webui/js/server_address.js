// Whether a typed server address can only be reached inside its hosting
// company's own network. The address may carry a user before "@" and a port
// after ":"; only four dotted decimal numbers are judged, anything else (a
// host name) passes.

const DOTTED = /^(\d+)\.(\d+)\.(\d+)\.(\d+)(?::\d+)?$/;

function privateRange(a, b) {
  return (
    a === 10 ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    a === 127 ||
    (a === 100 && b >= 64 && b <= 127)
  );
}

// The four numbers as typed, joined by dots, for a private address; null
// for one that may be public.
export function privateAddress(typed) {
  const text = String(typed ?? '');
  const rest = text.slice(text.lastIndexOf('@') + 1);
  const match = DOTTED.exec(rest);
  if (!match) return null;
  const [, a, b, c, d] = match;
  return privateRange(Number(a), Number(b)) ? `${a}.${b}.${c}.${d}` : null;
}
