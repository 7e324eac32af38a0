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

const float64 = new DataView(new ArrayBuffer(8));

// |v| × 10^dp rounded to a whole number, as the engine's fixed notation
// (printf's %.*f) rounds: from the double's exact binary value, a tie going
// to the even number. (toFixed rounds a tie away from zero, and writes
// 1e21 and above in exponent form.)
function scaledUnits(v, dp) {
  float64.setFloat64(0, Math.abs(v));
  const high = float64.getUint32(0);
  const biased = high >>> 20;
  let mantissa = (BigInt(high & 0xfffff) << 32n) | BigInt(float64.getUint32(4));
  if (biased > 0) mantissa |= 1n << 52n;
  const exponent = Math.max(biased, 1) - 1075; // |v| = mantissa × 2^exponent
  const scaled = mantissa * 10n ** BigInt(dp);
  if (exponent >= 0) return scaled << BigInt(exponent);
  const shift = BigInt(-exponent);
  const units = scaled >> shift;
  const rest = scaled - (units << shift);
  const half = 1n << (shift - 1n);
  return rest > half || (rest === half && (units & 1n) === 1n) ? units + 1n : units;
}

// v as shown with dp decimals: its digits (without a sign) and whether it
// is below zero as shown (a value that rounds to zero is not).
function rounded(v, dp) {
  const n = numberOf(v);
  const units = scaledUnits(n, dp);
  const text = units.toString().padStart(dp + 1, '0');
  const digits = dp > 0 ? `${text.slice(0, -dp)}.${text.slice(-dp)}` : text;
  return { digits, negative: n < 0 && units !== 0n, units: n < 0 ? -units : units };
}

// v rounded to dp decimals, without a negative zero.
function shown(v, dp) {
  const { digits, negative } = rounded(v, dp);
  return negative ? -Number(digits) : Number(digits);
}

export function money(v, dp = 2) {
  const { digits, negative } = rounded(v, dp);
  return `${negative ? '-$' : '$'}${digits}`;
}

export function signedMoney(v, dp = 2) {
  const { digits, negative } = rounded(v, dp);
  return `${negative ? '-$' : '+$'}${digits}`;
}

// The sum of the values as money() shows each one (rounded to dp decimals):
// the total of a column, which adds up to the rows shown above it.
export function sumAsShown(values, dp = 2) {
  const units = values.reduce((total, v) => total + Number(rounded(v, dp).units), 0);
  return units / 10 ** dp;
}

// The values rounded to dp decimals so that they add up to the total as
// shown (rounded once): each is cut down to a whole unit, and the units the
// cuts lost go one each to the values that lost most (largest remainder;
// on equal remainders, the earlier value). `settled` are parts of the total
// rounded already, as [value, shown] (a column's total beside its rows).
// Values that are not the total's parts (with the settled ones their sum is
// more than half a unit off it) are each rounded on their own.
export function apportion(total, values, { dp = 2, settled = [] } = {}) {
  const scale = 10 ** dp;
  const raw = values.map(numberOf);
  const sum = (list) => list.reduce((a, b) => a + b, 0);
  const settledRaw = sum(settled.map(([v]) => numberOf(v)));
  if (raw.length === 0 || Math.abs(sum(raw) + settledRaw - numberOf(total)) * scale > 0.5) {
    return raw.map((v) => shown(v, dp));
  }
  const parts = raw.map((v, index) => {
    const units = Math.floor(v * scale);
    return { index, units, rest: v * scale - units };
  });
  const settledUnits = sum(settled.map(([, v]) => Number(rounded(v, dp).units)));
  let left = Number(rounded(total, dp).units) - settledUnits - sum(parts.map((p) => p.units));
  // Remainders equal but for the binary noise of the decimals (0.4 of 10.004 and of 2.004) count as
  // equal: the earlier value comes first.
  const byRest = [...parts].sort((a, b) => (Math.abs(b.rest - a.rest) > 1e-9 ? b.rest - a.rest : a.index - b.index));
  const n = byRest.length;
  for (let i = 0; left > 0; i += 1, left -= 1) byRest[i % n].units += 1;
  for (let i = 0; left < 0; i += 1, left += 1) byRest[n - 1 - (i % n)].units -= 1;
  return parts.map((p) => p.units / scale);
}

export function pct(v, dp = 1) {
  const { digits, negative } = rounded(numberOf(v) * 100, dp);
  return `${negative ? '-' : ''}${digits}%`;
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
