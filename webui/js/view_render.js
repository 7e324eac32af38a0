// Re-rendering the visible view without pulling it from under the user: a
// render waits while a pointer is held anywhere or a field inside the view
// has focus, and runs when the pointer is released or the field loses focus
// (or anyway once it has waited 30 s, keeping the field, its text and caret).

import { isEditing, pointerHeld, preserveFocus, whenIdle } from './render.js';

export const DEFER_LIMIT_MS = 30000;

let pending = null; // {view, container}
let deferredSince = 0;

function busyIn(container) {
  return pointerHeld() || isEditing(container);
}

function draw(view, container) {
  preserveFocus(container, view.render);
}

// Renders `view` into `container` now, or later when the user is busy in it.
export function renderView(view, container) {
  if (busyIn(container)) {
    if (!pending) deferredSince = Date.now();
    pending = { view, container };
    if (Date.now() - deferredSince < DEFER_LIMIT_MS) {
      whenIdle('view', flushPendingRender);
      return;
    }
    deferredSince = Date.now();
  }
  pending = null;
  draw(view, container);
}

// Draws the waiting render once the user is no longer busy in its container.
export function flushPendingRender() {
  if (!pending || busyIn(pending.container)) return;
  const { view, container } = pending;
  pending = null;
  draw(view, container);
}

// Flushes on the next turn after any element of the page loses focus.
export function wireDeferredRender() {
  document.addEventListener('focusout', () => setTimeout(flushPendingRender, 0), true);
}

// Forgets the waiting render (the user moved to another view).
export function dropPendingRender() {
  pending = null;
}
