// A typed server address: whether it can only be reached inside its hosting
// company's own network, and how a sentence shows it. The address may carry
// a user before "@" and a port after ":"; only four dotted decimal numbers
// are judged, anything else (a host name) passes.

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

const hex = (cp, digits) => cp.toString(16).padStart(digits, '0');

// The address in single quotes, as the desktop's own sentences show what the
// user typed (its refusals name the part they refuse this way): whole and on
// one line. Control characters are escaped (\n, \r, \t, else \xHH; the C1
// controls and the line and paragraph separators \uHHHH), and so is the
// backslash (\\); a lone surrogate, which no UTF-8 can carry, becomes U+FFFD.
export function quotedAddress(typed) {
  let out = "'";
  for (const ch of String(typed ?? '')) {
    const cp = ch.codePointAt(0);
    if (ch === '\\') out += '\\\\';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (cp < 0x20 || cp === 0x7f) out += `\\x${hex(cp, 2)}`;
    else if ((cp >= 0x80 && cp <= 0x9f) || cp === 0x2028 || cp === 0x2029) out += `\\u${hex(cp, 4)}`;
    else if (cp >= 0xd800 && cp <= 0xdfff) out += '\ufffd';
    else out += ch;
  }
  return `${out}'`;
}
