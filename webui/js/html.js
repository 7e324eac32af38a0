// Markup from template literals, escaped by default.
//
//   html`<b>${text}</b>`   every interpolated value is escaped, unless it is
//                          markup already: what html, join or trusted made
//   trusted(text)          declares text to be markup: only for the page's own
//                          fixed markup, or for markup an escaping helper made
//   join(items, sep)       the items (and the separator) as above, one after another
//
// An interpolated list is joined without a separator; null, undefined and
// false give nothing. A template may be written over several lines: a line
// break with the white space around it is dropped where it stands between
// tags or interpolated values (a tag's > or < on each side, or a value), and
// is one space anywhere else (in text, between attributes). The result is
// markup: it becomes text wherever a string is wanted (innerHTML, a dialog's
// body) and stays markup inside another html template.

import { escapeHtml } from './format.js';

class Markup {
  constructor(text) {
    this.text = text;
  }

  toString() {
    return this.text;
  }
}

function part(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(part).join('');
  if (value === null || value === undefined || value === false) return '';
  return escapeHtml(value);
}

const joined = new WeakMap(); // a template's strings, their line breaks resolved

// Within one literal part, the start and the end stand next to a value.
function withoutBreaks(text) {
  return text
    .replace(/(^|>)\s*\n\s*(?=<|$)/g, '$1')
    .replace(/\s*\n\s*/g, ' ');
}

function literals(strings) {
  let parts = joined.get(strings);
  if (!parts) {
    parts = strings.map(withoutBreaks);
    joined.set(strings, parts);
  }
  return parts;
}

export function html(strings, ...values) {
  const parts = literals(strings);
  let text = parts[0];
  for (let i = 0; i < values.length; i += 1) text += part(values[i]) + parts[i + 1];
  return new Markup(text);
}

export function trusted(text) {
  return new Markup(String(text ?? ''));
}

export function join(items, separator = '') {
  return new Markup(items.map(part).join(part(separator)));
}
