// The legal gate host (`legal-gate`), which the documents viewer and the
// acceptance screen share: whichever fills it last replaces the other, and
// the one replaced is told so (the viewer stops listening to keys, the
// acceptance screen counts as declined).
//
//   fillLegalGate(content, onReplaced) -> owner   the host now shows `content`
//   showLegalGate()                               the host in view
//   closeLegalGate(owner) -> bool                 hidden and emptied, if still that owner's

import { byId, setShown } from '../dom.js';

let current = null; // {onReplaced} of the content in the host

export function fillLegalGate(content, onReplaced = () => {}) {
  const previous = current;
  const owner = { onReplaced };
  current = owner;
  byId('legal-gate').replaceChildren(content);
  if (previous) previous.onReplaced();
  return owner;
}

export function showLegalGate() {
  setShown(byId('legal-gate'), true);
}

export function closeLegalGate(owner) {
  if (current !== owner) return false;
  current = null;
  const host = byId('legal-gate');
  host.replaceChildren();
  setShown(host, false);
  return true;
}
