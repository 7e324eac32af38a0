// The acceptance screen before live trading: the risk disclosure and the
// licence must both be opened and the box ticked before "Accept & enable
// live trading" records the acceptance with the shell. It has no close
// button and ignores the Escape key: it ends by "Not now" (declined,
// nothing recorded) or by a recorded acceptance.

import { invoke } from '../bridge.js';
import { element } from '../dom.js';
import { DOCS, MUST_ACCEPT } from './docs.js';
import { closeLegalGate, fillLegalGate, showLegalGate } from './gate_host.js';
import { VIEWER_TEXTS, docTab, openDocIn } from './viewer.js';

export const ACCEPTANCE_TEXTS = Object.freeze({
  title: 'Before you trade with real money',
  line:
    'Read these two documents. You must accept them before live trading can be switched on. Simulation stays ' +
    'available either way.',
  confirm:
    'I have read and accept the Licence and the Risk Disclosure. I understand that I am responsible for every ' +
    'order this software places on my account, and that ',
  confirmBold: 'I can lose all of the money in it.',
  openBoth: 'Open both documents to continue.',
  tick: 'Tick the box to confirm.',
  notSaved: "That couldn't be saved: ",
  seen: '✓',
});

function reasonOf(e) {
  if (typeof e === 'string') return e;
  return e && typeof e.message === 'string' ? e.message : String(e);
}

function button(className, label) {
  const b = element('button', className, label);
  b.type = 'button';
  return b;
}

// Resolves true when the user accepted and the shell recorded it, false
// when the user declined (or the screen was replaced by the viewer).
export function showAcceptance() {
  return new Promise((resolve) => {
    const box = element('div', 'legal-box');
    const head = element('div', 'legal-head');
    const headText = element('div', 'legal-head-text');
    headText.append(
      element('div', 'legal-title', ACCEPTANCE_TEXTS.title),
      element('div', 'legal-sub', ACCEPTANCE_TEXTS.line),
    );
    head.append(headText);

    const tabs = element('div', 'legal-tabs');
    const marks = new Map();
    for (const name of MUST_ACCEPT) {
      const tab = docTab(name, DOCS[name]);
      const mark = element('span', 'legal-seen', '');
      tab.append(mark);
      marks.set(name, mark);
      tabs.append(tab);
    }
    const body = element('div', 'legal-body', VIEWER_TEXTS.loading);

    const foot = element('div', 'legal-foot');
    const confirm = element('label', 'legal-confirm');
    const tick = document.createElement('input');
    tick.type = 'checkbox';
    const sentence = element('span', '', ACCEPTANCE_TEXTS.confirm);
    sentence.append(element('b', '', ACCEPTANCE_TEXTS.confirmBold));
    confirm.append(tick, sentence);
    const actions = element('div', 'legal-actions');
    const notNow = button('btn ghost', 'Not now');
    const accept = button('btn primary', 'Accept & enable live trading');
    accept.disabled = true;
    actions.append(notNow, accept);
    const hint = element('div', 'legal-hint', ACCEPTANCE_TEXTS.openBoth);
    foot.append(confirm, actions, hint);
    box.append(head, tabs, body, foot);

    const opened = new Set(); // this showing's opened documents
    let recording = false;
    let settled = false;
    const settle = (value) => {
      if (settled) return;
      settled = true;
      resolve(value);
    };
    const owner = fillLegalGate(box, () => settle(false));
    const finish = (value) => {
      closeLegalGate(owner);
      settle(value);
    };

    const refresh = () => {
      const allOpened = MUST_ACCEPT.every((name) => opened.has(name));
      accept.disabled = recording || !(allOpened && tick.checked);
      if (!allOpened) hint.textContent = ACCEPTANCE_TEXTS.openBoth;
      else if (!tick.checked) hint.textContent = ACCEPTANCE_TEXTS.tick;
      else hint.textContent = '';
    };
    // Loaded or not, a document counts as opened once its opening ends.
    const open = async (name) => {
      await openDocIn(tabs, body, name);
      opened.add(name);
      marks.get(name).textContent = ACCEPTANCE_TEXTS.seen;
      refresh();
    };

    tabs.addEventListener('click', (event) => {
      const tab = event.target.closest('.legal-tab');
      if (tab) open(tab.dataset.doc);
    });
    tick.addEventListener('change', refresh);
    notNow.addEventListener('click', () => finish(false));
    accept.addEventListener('click', async () => {
      if (recording || accept.disabled) return;
      recording = true;
      accept.disabled = true;
      try {
        await invoke('record_legal_acceptance', {});
      } catch (e) {
        recording = false;
        refresh();
        hint.textContent = ACCEPTANCE_TEXTS.notSaved + reasonOf(e);
        return;
      }
      recording = false;
      finish(true);
    });

    showLegalGate();
    open(MUST_ACCEPT[0]);
  });
}
