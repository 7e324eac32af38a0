// The read-only documents viewer ("Legal & risk"): the four documents in
// tabs, for anyone at any time. "Close" or the Escape key ends it.

import { element } from '../dom.js';
import { DOCS, renderDocInto } from './docs.js';
import { closeLegalGate, fillLegalGate, showLegalGate } from './gate_host.js';

export const VIEWER_TEXTS = Object.freeze({
  title: 'Legal',
  line:
    'The licence, risk disclosure, refund and privacy documents for this copy of Quorvane. These are the same ' +
    'documents published on our website.',
  loading: 'Loading…',
});

function header(title, line) {
  const head = element('div', 'legal-head');
  const text = element('div', 'legal-head-text');
  text.append(element('div', 'legal-title', title), element('div', 'legal-sub', line));
  head.append(text);
  return head;
}

// A tab button per document, marked with its file name.
export function docTab(name, label) {
  const tab = element('button', 'legal-tab', label);
  tab.type = 'button';
  tab.dataset.doc = name;
  return tab;
}

// Marks `name`'s tab active, shows "Loading…", then the document; resolves
// to whether it was loaded. A fetch that ends after another tab was chosen
// leaves that tab's document in the body.
export function openDocIn(tabs, body, name) {
  for (const tab of tabs.querySelectorAll('.legal-tab')) tab.classList.toggle('active', tab.dataset.doc === name);
  body.textContent = VIEWER_TEXTS.loading;
  return renderDocInto(body, name);
}

// Resolves once the initial document has been shown.
export function showDocs(initial = 'EULA.md') {
  const box = element('div', 'legal-box');
  const tabs = element('div', 'legal-tabs');
  for (const [name, title] of Object.entries(DOCS)) tabs.append(docTab(name, title));
  const body = element('div', 'legal-body', VIEWER_TEXTS.loading);
  const foot = element('div', 'legal-foot');
  const actions = element('div', 'legal-actions');
  const close = element('button', 'btn primary', 'Close');
  close.type = 'button';
  actions.append(close);
  foot.append(actions);
  box.append(header(VIEWER_TEXTS.title, VIEWER_TEXTS.line), tabs, body, foot);

  const onKey = (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return; // a dialog above took it
    event.preventDefault();
    end();
  };
  const stopKeys = () => document.removeEventListener('keydown', onKey);
  const owner = fillLegalGate(box, stopKeys);
  const end = () => {
    stopKeys();
    closeLegalGate(owner);
  };
  close.addEventListener('click', end);
  tabs.addEventListener('click', (event) => {
    const tab = event.target.closest('.legal-tab');
    if (tab) openDocIn(tabs, body, tab.dataset.doc);
  });
  document.addEventListener('keydown', onKey);
  showLegalGate();
  return openDocIn(tabs, body, initial).then(() => undefined);
}
