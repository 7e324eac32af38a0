// What the Controls view offers: its groups, every control with its label,
// unit, range, step, fallback and help line, and how a stored value is shown
// in a number box and read back from one. Ranges are in stored units and lie
// inside what the engine accepts.

// How a stored value shows in the number box (the slider works in stored units).
export const UNITS = Object.freeze({
  pct: { suffix: '%', decimals: 0, toShown: (v) => v * 100, fromShown: (v) => v / 100 },
  min: { suffix: 'min', decimals: 0, toShown: (v) => v, fromShown: (v) => v },
  s: { suffix: 's', decimals: 0, toShown: (v) => v, fromShown: (v) => v },
  h: { suffix: 'h', decimals: 1, toShown: (v) => v / 3600, fromShown: (v) => v * 3600 },
  $: { suffix: '$', decimals: 2, toShown: (v) => v, fromShown: (v) => v },
  x: { suffix: '×', decimals: 1, toShown: (v) => v, fromShown: (v) => v },
  none: { suffix: '', decimals: 0, toShown: (v) => v, fromShown: (v) => v },
});

// Stored in seconds, shown in minutes.
export const SECONDS_AS_MINUTES = Object.freeze(['stale_scan_seconds', 'sl_blacklist_seconds']);
const MINUTES_OF_SECONDS = Object.freeze({
  suffix: 'min',
  decimals: 0,
  toShown: (v) => v / 60,
  fromShown: (v) => v * 60,
});

export const GROUPS = Object.freeze([
  {
    id: 'big',
    title: 'Biggest effect',
    line: 'What the bot buys, and how much it puts on each trade.',
    openAtFirst: true,
    keys: [
      'strategy', 'simple_target_profit', 'position_pct_max', 'position_pct_min', 'agnostic_min_entry_price',
      'agnostic_max_entry_price', 'agnostic_live_only', 'agnostic_min_up_move', 'agnostic_hold_minutes',
      'agnostic_min_event_progress', 'agnostic_min_entry_overrides', 'agnostic_max_entry_overrides',
      'agnostic_hold_overrides', 'agnostic_progress_overrides', 'agnostic_categories', 'sports_disabled', 'tp_pct',
      'sl_pct', 'sl_pct_overrides',
    ],
  },
  {
    id: 'tune',
    title: 'Worth tuning',
    line: 'Guardrails. Sensible as they are — adjust once you know your setup.',
    openAtFirst: true,
    keys: ['liquidity_gate_enabled', 'liquidity_min_depth_ratio', 'max_positions', 'max_entries_per_market', 'max_deployed'],
  },
  {
    id: 'rare',
    title: 'Rarely needed',
    line: 'Housekeeping and fine print. Most setups never touch these.',
    openAtFirst: false,
    keys: [
      'kalshi_min_volume_24h', 'kalshi_min_open_interest', 'max_spread_pct', 'skip_tie_markets',
      'scan_interval_seconds', 'stale_scan_seconds', 'max_hold_seconds', 'sl_blacklist_seconds', 'harvest_enabled',
      'harvest_interval', 'paper_realistic_fills',
    ],
  },
]);

const slider = (key, label, unit, min, max, step, fallback, help = '') =>
  Object.freeze({ kind: 'slider', key, label, unit, min, max, step, fallback, help });
const toggle = (key, label, fallback, help) => Object.freeze({ kind: 'switch', key, label, fallback, help });

// Every control with a key of its own, by key.
export const CONTROLS = Object.freeze(
  Object.fromEntries(
    [
      slider('simple_target_profit', 'Profit Goal Per Buy', '$', 0.25, 25, 0.25, 1,
        'How much the bot aims to make on each trade — it sizes the buy to reach this.'),
      slider('position_pct_max', 'Biggest Buy', 'pct', 0.01, 1, 0.01, 0.25,
        'The most the bot can put on any single trade, as a share of your total cash.'),
      slider('position_pct_min', 'Smallest Buy', 'pct', 0.01, 1, 0.01, 0.02,
        'The least the bot will put on a trade, as a share of your total cash.'),
      slider('agnostic_min_entry_price', 'Lowest Win Chance', 'pct', 0.5, 0.95, 0.01, 0.85,
        'The lowest win chance the bot will buy — it skips anything less likely.'),
      slider('agnostic_max_entry_price', 'Highest Win Chance', 'pct', 0.7, 0.99, 0.01, 0.95,
        'The highest win chance the bot will buy — it skips anything more certain.'),
      toggle('agnostic_live_only', 'Live Games Only', true,
        'Only trade events happening today — skips future matchups and season-long markets.'),
      slider('agnostic_min_up_move', 'Only If Price Moved Up', 'pct', 0, 0.5, 0.01, 0,
        'Only buy if the price has risen at least this much since the bot first saw it. 0 turns this off.'),
      slider('agnostic_hold_minutes', 'Hold For', 'min', 0, 60, 1, 10,
        'How long the lead must stay above your lowest win chance before the bot buys. 0 turns this off.'),
      slider('tp_pct', 'Cash Out When Up', 'pct', 0.005, 0.5, 0.005, 0.25,
        'Automatically cash out a trade once it is up by this much.'),
      slider('sl_pct', 'Sell If It Drops', 'pct', 0.05, 0.9, 0.05, 0.35,
        'Sell a trade once it falls this far below what you paid.'),
      toggle('liquidity_gate_enabled', 'Only Buy When It Can Fill', true,
        'Checks there are enough contracts for sale before placing a buy, so orders actually go through.'),
      slider('liquidity_min_depth_ratio', 'Safety Cushion', 'x', 1, 3, 0.1, 1,
        'How much more must be available than the bot needs. Higher is stricter.'),
      slider('max_positions', 'Most Buys at Once', 'none', 1, 50, 1, 10,
        'How many trades the bot can have running at the same time.'),
      slider('max_entries_per_market', 'Buys Per Game', 'none', 1, 10, 1, 1,
        'How many times the bot can buy into the same game.'),
      slider('max_deployed', 'Total Money Cap', '$', 0, 1000, 10, 0,
        'A ceiling on how much money can be in trades at once. 0 turns this off.'),
      slider('kalshi_min_volume_24h', 'Skip Quiet Games', 'none', 0, 2000, 50, 300,
        'Only trade games with enough activity in the last day. 0 turns this off.'),
      slider('kalshi_min_open_interest', 'Skip Empty Games', 'none', 0, 1000, 25, 100,
        'Only trade games where enough contracts are already held. 0 turns this off.'),
      slider('max_spread_pct', 'Max Price Gap', 'pct', 0.01, 0.5, 0.01, 0.15,
        'Skip games where the buy and sell prices are too far apart.'),
      toggle('skip_tie_markets', 'Skip Tie Games', true, 'Leave out markets where a draw is one of the outcomes.'),
      slider('scan_interval_seconds', 'How Often to Check', 's', 1, 300, 1, 5,
        'How long the bot waits between passes over the market list.'),
      slider('stale_scan_seconds', 'Frozen Game Timeout', 'min', 60, 7200, 60, 1800,
        'How long a game can disappear from the feed before the bot lets the trade go.'),
      slider('max_hold_seconds', 'Longest to Hold', 'h', 1800, 86400, 1800, 21600,
        'The longest the bot will hold a trade before closing it out.'),
      slider('sl_blacklist_seconds', 'Wait After a Loss', 'min', 60, 3600, 60, 900,
        'How long the bot avoids a game after selling it at a loss.'),
      toggle('harvest_enabled', 'Set Aside Profits', false, 'Moves profit into a safe bank the bot will not trade with.'),
      slider('harvest_interval', 'Set Aside Every', '$', 0.25, 25, 0.25, 1, 'How much profit to set aside each time.'),
      toggle('paper_realistic_fills', 'Realistic Fills', true,
        'Charges real exchange fees and sells into the real market price, so simulation results track what live ' +
          'trading would do.'),
    ].map((c) => [c.key, c]),
  ),
);

// The stop-loss switch: on while the effective sl_pct is below 0.95.
export const STOP_LOSS = Object.freeze({
  label: 'Auto-Sell If Losing',
  help: 'When off, the bot only sells on a win or when the event ends.',
  onBelow: 0.95,
  fallback: 0.99,
  onValue: 0.35,
  offValue: 0.99,
});

// Per-sport controls: prefix + category key, staged into the whole map.
export const OVERRIDE_MAPS = Object.freeze({
  ov_min_: 'agnostic_min_entry_overrides',
  ov_max_: 'agnostic_max_entry_overrides',
  ov_hold_: 'agnostic_hold_overrides',
  ov_prog_: 'agnostic_progress_overrides',
  ov_sl_: 'sl_pct_overrides',
});

// The per-sport slider of a prefix (its fallback is given where it is drawn).
export function overrideControl(prefix, category, label) {
  const key = prefix + category;
  switch (prefix) {
    case 'ov_min_':
      return slider(key, label, 'pct', 0.5, 0.95, 0.01, null);
    case 'ov_max_':
      return slider(key, label, 'pct', 0.7, 0.99, 0.01, null);
    case 'ov_hold_':
      return slider(key, label, 'min', 0, 60, 1, null);
    case 'ov_prog_':
      return slider(key, label, 'pct', 0, 0.9, 0.05, null);
    case 'ov_sl_':
      return slider(key, label, 'pct', 0.1, 0.99, 0.05, null);
    default:
      return null;
  }
}

// The map field and the category of a per-sport key, or null.
export function overrideTarget(key) {
  for (const [prefix, field] of Object.entries(OVERRIDE_MAPS)) {
    if (key.startsWith(prefix) && key.length > prefix.length) return { field, category: key.slice(prefix.length) };
  }
  return null;
}

// How the number box of a control shows values.
export function unitOf(control) {
  if (SECONDS_AS_MINUTES.includes(control.key)) return MINUTES_OF_SECONDS;
  return UNITS[control.unit] ?? UNITS.none;
}

// The number box's text for a stored value.
export function shownText(control, stored) {
  const unit = unitOf(control);
  const n = Number(stored);
  return Number.isFinite(n) ? unit.toShown(n).toFixed(unit.decimals) : '';
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

// What leaving a number box does: {revert} for text that is no number,
// {unchanged} when the value equals the slider's within 1e-9, else {value}
// in stored units, clamped into the slider's range (not snapped to its step).
export function readBox(control, text, sliderValue) {
  const typed = String(text ?? '').trim();
  if (!DECIMAL.test(typed)) return { revert: true };
  const n = Number(typed);
  if (!Number.isFinite(n)) return { revert: true };
  const stored = Math.min(control.max, Math.max(control.min, unitOf(control).fromShown(n)));
  if (Math.abs(stored - Number(sliderValue)) < 1e-9) return { unchanged: true };
  return { value: stored };
}

// The control behind a key, per-sport keys included (their label is not needed to stage).
export function controlForKey(key) {
  if (Object.prototype.hasOwnProperty.call(CONTROLS, key)) return CONTROLS[key];
  for (const prefix of Object.keys(OVERRIDE_MAPS)) {
    if (key.startsWith(prefix) && key.length > prefix.length) return overrideControl(prefix, key.slice(prefix.length), '');
  }
  return null;
}
