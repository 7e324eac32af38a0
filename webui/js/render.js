// Rendering without getting in the user's way: whether a pointer is held
// (renders wait for its release), callbacks that run once it is released,
// and the focus-preserving render every view goes through.

// Attributes by which a control without an id is found again after its
// container is rebuilt, in order of preference.
export const FOCUS_KEYS = Object.freeze(['data-num', 'data-range', 'data-field']);

let held = false;
const waiting = new Map(); // key -> the one callback waiting for the release

function release() {
  held = false;
  // A range slider reports its final value during the release: run the
  // callbacks on the next turn, once that value has landed.
  setTimeout(() => {
    const callbacks = [...waiting.values()];
    waiting.clear();
    for (const fn of callbacks) {
      try {
        fn();
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }, 0);
}

if (typeof document !== 'undefined') {
  document.addEventListener('pointerdown', () => {
    held = true;
  }, true);
  document.addEventListener('pointerup', release, true);
  document.addEventListener('pointercancel', release, true);
}

export function pointerHeld() {
  return held;
}

// Runs fn now when no pointer is held, else once it is released (a later
// call with the same key replaces the waiting one).
export function whenIdle(key, fn) {
  if (!held) {
    fn();
    return;
  }
  waiting.set(key, fn);
}

function isEditable(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select';
}

// Whether the focused element lies inside el and is a field, text area or select.
export function isEditing(el) {
  const focused = typeof document !== 'undefined' ? document.activeElement : null;
  return Boolean(el && focused && focused !== el && el.contains(focused) && isEditable(focused));
}

function cssString(value) {
  return `"${String(value).replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ')}"`;
}

// A selector that finds the focused control again, or null.
function selectorFor(el) {
  if (el.id) return `#${CSS.escape(el.id)}`;
  for (const key of FOCUS_KEYS) {
    const value = el.getAttribute(key);
    if (value) return `[${key}=${cssString(value)}]`;
  }
  return null;
}

function selectionOf(el) {
  try {
    const { selectionStart, selectionEnd } = el;
    return typeof selectionStart === 'number' ? [selectionStart, selectionEnd] : null;
  } catch {
    return null; // a kind without a selection (number, range)
  }
}

function lookUp(container, selector) {
  try {
    return container.querySelector(selector);
  } catch {
    return null; // an invalid selector counts as not found
  }
}

function attempt(step) {
  try {
    step();
  } catch {
    // Each restoring step is best effort.
  }
}

// Runs render(container) and gives the focused control back its value,
// focus and caret.
export function preserveFocus(container, render) {
  const focused = document.activeElement;
  const keep = isEditing(container) ? selectorFor(focused) : null;
  const value = keep ? focused.value : undefined;
  const selection = keep ? selectionOf(focused) : null;
  render(container);
  if (!keep) return;
  const again = lookUp(container, keep);
  if (!again) return;
  attempt(() => {
    if (again.value !== value) again.value = value;
  });
  attempt(() => again.focus({ preventScroll: true }));
  if (selection) attempt(() => again.setSelectionRange(selection[0], selection[1]));
}
