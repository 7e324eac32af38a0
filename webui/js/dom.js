// Small helpers for the page's fixed regions.

export function byId(id) {
  return document.getElementById(id);
}

export function setShown(el, shown) {
  if (el) el.classList.toggle('hidden', !shown);
}

// An element with classes and, optionally, text (always set as text).
export function element(tag, className = '', text = null) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== null) el.textContent = text;
  return el;
}

// The application in view, the connect gate out of it.
export function showApp() {
  setShown(byId('gate'), false);
  setShown(byId('app'), true);
}
