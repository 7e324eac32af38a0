// The page's one confirm / prompt dialog, as promises. The title is text;
// the body is markup, so callers escape every outside string in it.

import { byId, setShown } from './dom.js';

const FOCUS_DELAY_MS = 30;

let open = null; // {cancel} of the dialog being shown

function ask({ title = '', body = '', okLabel = 'Confirm', danger = false, prompt = false, placeholder = '' }) {
  if (open) open.cancel(); // one dialog at a time: an earlier one counts as cancelled
  const host = byId('modal');
  const bodyEl = byId('modal-body');
  const ok = byId('modal-ok');
  const cancel = byId('modal-cancel');

  byId('modal-title').textContent = String(title ?? '');
  bodyEl.innerHTML = String(body ?? '');
  for (const old of host.querySelectorAll('.modal-input')) old.remove();
  let field = null;
  let focusTimer = null;
  if (prompt) {
    field = document.createElement('input');
    field.type = 'text';
    field.className = 'modal-input';
    field.placeholder = String(placeholder ?? '');
    field.autocomplete = 'off';
    bodyEl.after(field);
    focusTimer = setTimeout(() => field.focus(), FOCUS_DELAY_MS);
  }
  ok.textContent = okLabel || 'Confirm';
  ok.classList.toggle('red', Boolean(danger));
  ok.classList.toggle('primary', !danger);
  cancel.textContent = 'Cancel';

  return new Promise((resolve) => {
    const finish = (value) => {
      clearTimeout(focusTimer);
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      document.removeEventListener('keydown', onKey, true);
      open = null;
      setShown(host, false);
      resolve(value);
    };
    const onOk = () => {
      if (!prompt) return finish(true);
      const text = field.value.trim();
      return finish(text === '' ? null : text);
    };
    const onCancel = () => finish(prompt ? null : false);
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCancel();
      } else if (event.key === 'Enter' && prompt) {
        event.preventDefault();
        onOk();
      }
    };
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    document.addEventListener('keydown', onKey, true);
    open = { cancel: onCancel };
    // Keys must not reach the control that opened the dialog, below it.
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    setShown(host, true);
  });
}

// Resolves true (confirm) or false (cancel).
export function confirmModal({ title, body, okLabel, danger } = {}) {
  return ask({ title, body, okLabel, danger });
}

// Resolves to the typed text, trimmed, or null (cancel or nothing typed).
export function promptModal({ title, body, okLabel, danger, placeholder } = {}) {
  return ask({ title, body, okLabel, danger, prompt: true, placeholder });
}
