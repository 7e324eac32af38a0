// Element look-up and the page's number, money, percentage, time and HTML
// formatters. Pure functions: nothing here touches the engine.
//
// Signs and colours follow the value as shown: a sum that rounds to zero at
// the shown decimals prints and colours as zero, whatever its float residue.

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function $$(selector, root = document) {
  return [...root.querySelectorAll(selector)];
}

// A finite number of v, 0 for a missing or unusable value.
function numberOf(v) {
  const n = typeof v === 'number' ? v : Number(v ?? 0);
  return Number.isFinite(n) ? n : 0;
}

// v rounded to dp decimals, without a negative zero.
function shown(v, dp) {
  const rounded = Number(numberOf(v).toFixed(dp));
  return rounded === 0 ? 0 : rounded;
}

export function money(v, dp = 2) {
  const n = shown(v, dp);
  return `${n < 0 ? '-$' : '$'}${Math.abs(n).toFixed(dp)}`;
}

export function signedMoney(v, dp = 2) {
  const n = shown(v, dp);
  return `${n < 0 ? '-$' : '+$'}${Math.abs(n).toFixed(dp)}`;
}

// The sum of the values as money() shows each one (rounded to dp decimals),
// for a total that must agree with its parts shown beside it.
export function sumAsShown(values, dp = 2) {
  const scale = 10 ** dp;
  const units = values.reduce((total, v) => total + Math.round(shown(v, dp) * scale), 0);
  return units / scale;
}

export function pct(v, dp = 1) {
  const n = shown(numberOf(v) * 100, dp);
  return `${n.toFixed(dp)}%`;
}

// The colour class of a figure shown with dp decimals: pos, neg or muted.
export function cls(v, dp = 2) {
  const n = shown(v, dp);
  if (n > 0) return 'pos';
  if (n < 0) return 'neg';
  return 'muted';
}

export function ago(seconds) {
  if (seconds === null || seconds === undefined || seconds === '') return '—';
  const raw = Number(seconds);
  if (!Number.isFinite(raw)) return '—';
  const s = Math.max(0, Math.round(raw));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  return `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h`;
}

const SHORT_DATE = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };

// Local date and time of Unix seconds in the browser's locale.
export function shortDate(ts) {
  return new Date(numberOf(ts) * 1000).toLocaleString(undefined, SHORT_DATE);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}
