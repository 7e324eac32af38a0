// The four legal documents shipped with the page: their titles, loading and rendering.
//
//   DOCS             file name -> tab title, in the order the viewer shows them
//   MUST_ACCEPT      the documents the acceptance screen asks the user to open, in tab order
//   loadDoc(name)    the document's text, fetched once per page life from "legal/<name>"
//                    (relative to the page, so it works under every address the page is served
//                    from and offline); a failed fetch is not remembered and is tried again
//   renderMarkdown   re-exported from ./markdown.js
//   renderDocInto(element, name) -> true when the document was loaded, false when it could not be.
//                    The element shows the rendered document, scrolled to the top, or the
//                    "doc-error" paragraph. Only the latest call for an element writes into it:
//                    when the user has since opened another document there, a late fetch just
//                    fills the cache and the element keeps showing the newer choice.
//
// Nothing here touches the DOM at import time.

import {renderMarkdown} from './markdown.js';

export {renderMarkdown};

export const DOCS = Object.freeze({
  'EULA.md': 'Licence and Terms of Sale',
  'RISK.md': 'Risk Disclosure',
  'REFUNDS.md': 'Refund Policy',
  'PRIVACY.md': 'Privacy Policy',
});

export const MUST_ACCEPT = Object.freeze(['RISK.md', 'EULA.md']);

const DOC_FOLDER = 'legal/';

const DOC_ERROR_HTML =
    '<p class="doc-error">This document couldn&#39;t be opened on this computer. ' +
    'You can always read it at our website.</p>';

const loaded = new Map();  // file name -> text, successful fetches only

export async function loadDoc(name) {
  if (loaded.has(name)) return loaded.get(name);
  const response = await fetch(DOC_FOLDER + name);
  if (!response.ok) throw new Error(`could not load ${name}`);
  const text = await response.text();
  loaded.set(name, text);
  return text;
}

// element -> the token of the latest renderDocInto call for it
const latestOpening = new WeakMap();

export async function renderDocInto(element, name) {
  const opening = {};
  latestOpening.set(element, opening);
  let html;
  let ok = true;
  try {
    html = renderMarkdown(await loadDoc(name));
  } catch {
    html = DOC_ERROR_HTML;
    ok = false;
  }
  if (latestOpening.get(element) !== opening) return ok;
  element.innerHTML = html;
  if (ok) element.scrollTop = 0;
  return ok;
}
