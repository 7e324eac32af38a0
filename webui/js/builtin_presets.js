// The two built-in strategy presets, as the Controls view loads them into its
// draft and as the strategy picker applies them. Same ids, names and order
// in both lists; the picker's Sample leaves the per-sport overrides and the
// harvest setting as they are, the Controls' Sample clears them.

const TENNIS_ONLY = Object.freeze(['tennis']);

// How far into a match each sport must be before a buy (share of the match).
const SAMPLE_PROGRESS = Object.freeze({
  tennis: 0.5,
  baseball: 0.7,
  basketball: 0.75,
  cricket: 0.6,
  combat: 0.5,
  football: 0.75,
  hockey: 0.7,
  soccer: 0.75,
});

const SAMPLE_NAME = 'Sample preset';
const SAMPLE_LINE = "Tennis only — buys the crowd's favorite once its lead has held and the match is half over.";
const CUSTOM_NAME = 'Custom';

const SAMPLE_FIELDS = {
  strategy: 'market_favorites',
  agnostic_side: 'favorite',
  agnostic_min_entry_price: 0.85,
  agnostic_max_entry_price: 0.93,
  agnostic_max_hours_to_close: 0,
  agnostic_min_up_move: 0,
  agnostic_live_only: true,
  agnostic_hold_minutes: 10,
  agnostic_hold_floor: 0,
  agnostic_categories: TENNIS_ONLY,
  agnostic_min_event_progress: 0,
  agnostic_progress_overrides: SAMPLE_PROGRESS,
  liquidity_gate_enabled: true,
  liquidity_min_depth_ratio: 1.0,
  position_pct_max: 0.25,
  max_entries_per_market: 1,
  simple_target_profit: 1.0,
  tp_pct: 0.25,
  sl_pct: 0.99, // stop loss off
};

// Only what a fresh all-sports setup needs; everything else stays as it is.
const CUSTOM_FIELDS = {
  strategy: 'market_favorites',
  agnostic_side: 'favorite',
  agnostic_min_entry_price: 0.85,
  agnostic_max_entry_price: 0.97,
  agnostic_max_hours_to_close: 0,
  agnostic_min_up_move: 0,
  agnostic_hold_minutes: 0,
  sl_pct: 0.99,
};

const EMPTY_MAP = Object.freeze({});

function frozenDeep(value) {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) frozenDeep(inner);
    Object.freeze(value);
  }
  return value;
}

function copyOf(value) {
  return JSON.parse(JSON.stringify(value));
}

// The Controls view's list.
export const PRESETS = frozenDeep([
  {
    id: 'sample',
    name: SAMPLE_NAME,
    line: SAMPLE_LINE,
    fields: {
      ...copyOf(SAMPLE_FIELDS),
      agnostic_min_entry_overrides: EMPTY_MAP,
      agnostic_max_entry_overrides: EMPTY_MAP,
      agnostic_hold_overrides: EMPTY_MAP,
      sl_pct_overrides: EMPTY_MAP,
      harvest_enabled: false,
    },
  },
  {
    id: 'custom',
    name: CUSTOM_NAME,
    line:
      'Build your own — same all-sports engine, plain starting values. Pick your sports, set every slider ' +
      'how you like, then save it.',
    fields: copyOf(CUSTOM_FIELDS),
  },
]);

// The strategy picker's list.
export const PICKER_PRESETS = frozenDeep([
  { id: 'sample', name: SAMPLE_NAME, line: SAMPLE_LINE, fields: copyOf(SAMPLE_FIELDS) },
  {
    id: 'custom',
    name: CUSTOM_NAME,
    line: 'Start on the all-sports engine and tune it in Controls',
    fields: copyOf(CUSTOM_FIELDS),
  },
]);

// A fresh, changeable copy of a preset's fields.
export function presetFieldsCopy(preset) {
  return copyOf(preset.fields);
}
