// Which preset is active, how a saved preset matches the settings, the two
// built-in lists, and the summary lines of saved presets.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  DRAFT_PRESET_MARKER,
  activePresetId,
  activePresetName,
  controlsSummary,
  pickerSummary,
  presetMatches,
  valueMatches,
} from '../../../webui/js/active_preset.js';
import { PICKER_PRESETS, PRESETS } from '../../../webui/js/builtin_presets.js';

const ON_FAVORITES = { strategy: 'market_favorites', agnostic_side: 'favorite' };
const band = (lowest, highest, hold) => ({
  ...ON_FAVORITES,
  agnostic_min_entry_price: lowest,
  agnostic_max_entry_price: highest,
  agnostic_hold_minutes: hold,
});

describe('Sample or Custom by three values', () => {
  const cases = [
    ['0.854 / 0.9349 / 10.2', band(0.854, 0.9349, 10.2), 'sample'],
    ['exactly the Sample values', band(0.85, 0.93, 10), 'sample'],
    ['hold 10.25', band(0.854, 0.9349, 10.25), 'custom'],
    ['hold 9.76', band(0.85, 0.93, 9.76), 'sample'],
    ['lowest 0.855', band(0.855, 0.9349, 10.2), 'custom'],
    ['highest 0.925', band(0.85, 0.925, 10), 'custom'],
    ['the Custom values', band(0.85, 0.97, 0), 'custom'],
    ['missing values count as 0', { strategy: 'market_favorites' }, 'custom'],
    ['another strategy', { ...band(0.85, 0.93, 10), strategy: 'lognormal' }, null],
  ];
  for (const [name, config, id] of cases) {
    it(`${name} → ${id}`, () => assert.equal(activePresetId({ config }), id));
  }

  it('is none without a configuration', () => {
    assert.equal(activePresetId({ config: null }), null);
  });

  it('reads the draft before the configuration', () => {
    const config = band(0.85, 0.97, 0);
    assert.equal(activePresetId({ config, draft: { agnostic_max_entry_price: 0.93, agnostic_hold_minutes: 10 } }), 'sample');
    assert.equal(activePresetId({ config: { ...config, strategy: 'lognormal' }, draft: { strategy: 'market_favorites' } }), 'custom');
    assert.equal(activePresetId({ config: band(0.85, 0.93, 10), draft: { strategy: 'simple_favorites' } }), null);
  });
});

describe('saved presets', () => {
  const config = { ...band(0.85, 0.93, 10), tp_pct: 0.2549, agnostic_categories: ['soccer', 'tennis'] };
  const mine = { id: 'p1', name: 'Mine', fields: { ...ON_FAVORITES, tp_pct: 0.25, agnostic_categories: ['tennis', 'soccer'] } };
  const other = { id: 'p2', name: 'Other', fields: { ...ON_FAVORITES, tp_pct: 0.25 } };

  it('the draft marker names the preset whatever the settings', () => {
    assert.equal(activePresetId({ config: { strategy: 'lognormal' }, draft: { [DRAFT_PRESET_MARKER]: 'p9', tp_pct: 0.1 } }), 'p9');
  });

  it('the last applied preset when it matches, else the first match in list order', () => {
    assert.equal(activePresetId({ config, saved: [mine, other] }), 'p1');
    assert.equal(activePresetId({ config, saved: [mine, other], lastAppliedId: 'p2' }), 'p2');
    assert.equal(activePresetId({ config: { ...config, tp_pct: 0.3 }, saved: [mine, other], lastAppliedId: 'p2' }), 'sample');
    const notMatching = { ...other, fields: { ...other.fields, tp_pct: 0.4 } };
    assert.equal(activePresetId({ config, saved: [notMatching, mine], lastAppliedId: 'p2' }), 'p1');
  });

  it('a staged value leaves the saved presets out', () => {
    assert.equal(activePresetId({ config, saved: [mine], draft: { max_positions: 3 } }), 'sample');
  });

  it('the name: built-in, saved, else the strategy, else —', () => {
    assert.equal(activePresetName('sample', { config }), 'Sample preset');
    assert.equal(activePresetName('custom', { config }), 'Custom');
    assert.equal(activePresetName('p2', { config, saved: [mine, other] }), 'Other');
    assert.equal(activePresetName(null, { config: { strategy: 'lognormal' } }), 'lognormal');
    assert.equal(activePresetName(null, { config: {} }), '—');
    assert.equal(activePresetName(null, { config: null }), '—');
  });
});

describe('matching a value', () => {
  const cases = [
    ['tp_pct 0.25 against 0.2549', 0.25, 0.2549, true],
    ['tp_pct 0.25 against 0.255', 0.25, 0.255, false],
    ['tp_pct 0.25 against 0.2451', 0.25, 0.2451, true],
    ['categories in another order', ['tennis', 'soccer'], ['soccer', 'tennis'], true],
    ['a missing list counts as empty', [], undefined, true],
    ['a list against a missing one', ['tennis'], undefined, false],
    ['lists of other members', ['tennis'], ['soccer'], false],
    ['maps in the same key order', { tennis: 0.5, soccer: 0.75 }, { tennis: 0.5, soccer: 0.75 }, true],
    ['a progress map in another key order', { tennis: 0.5, soccer: 0.75 }, { soccer: 0.75, tennis: 0.5 }, false],
    ['a missing map counts as empty', {}, undefined, true],
    ['an empty map against a filled one', {}, { tennis: 0.5 }, false],
    ['text', 'favorite', 'favorite', true],
    ['other text', 'favorite', 'underdog', false],
    ['true against true', true, true, true],
    ['true against 1', true, 1, false],
    ['a number against text', 0.25, '0.25', false],
    ['null against null', null, null, true],
  ];
  for (const [name, preset, config, expected] of cases) {
    it(`${name}: ${expected ? 'matches' : 'does not match'}`, () => assert.equal(valueMatches(preset, config), expected));
  }

  it('a preset matches only when every field does', () => {
    const preset = { fields: { tp_pct: 0.25, agnostic_side: 'favorite' } };
    assert.equal(presetMatches(preset, { tp_pct: 0.25, agnostic_side: 'favorite', max_positions: 3 }), true);
    assert.equal(presetMatches(preset, { tp_pct: 0.25, agnostic_side: 'underdog' }), false);
    assert.equal(presetMatches({ fields: 'broken' }, { tp_pct: 0.25 }), false);
  });
});

describe('the built-in lists', () => {
  it('share ids, names and order; the picker has its own Custom line', () => {
    assert.deepEqual(PRESETS.map((p) => [p.id, p.name]), [['sample', 'Sample preset'], ['custom', 'Custom']]);
    assert.deepEqual(PICKER_PRESETS.map((p) => [p.id, p.name]), [['sample', 'Sample preset'], ['custom', 'Custom']]);
    assert.equal(PICKER_PRESETS[0].line, PRESETS[0].line);
    assert.equal(PICKER_PRESETS[1].line, 'Start on the all-sports engine and tune it in Controls');
  });

  it("the Controls' Sample clears the four maps and harvesting; the picker's leaves them", () => {
    const controls = PRESETS[0].fields;
    const picker = PICKER_PRESETS[0].fields;
    const extra = Object.keys(controls).filter((k) => !(k in picker));
    assert.deepEqual(extra.sort(), [
      'agnostic_hold_overrides', 'agnostic_max_entry_overrides', 'agnostic_min_entry_overrides', 'harvest_enabled', 'sl_pct_overrides',
    ]);
    for (const map of ['agnostic_hold_overrides', 'agnostic_max_entry_overrides', 'agnostic_min_entry_overrides', 'sl_pct_overrides']) {
      assert.deepEqual(controls[map], {});
    }
    assert.equal(controls.harvest_enabled, false);
    for (const [key, value] of Object.entries(picker)) assert.deepEqual(controls[key], value, key);
    assert.deepEqual(picker.agnostic_categories, ['tennis']);
    assert.deepEqual(Object.entries(picker.agnostic_progress_overrides), [
      ['tennis', 0.5], ['baseball', 0.7], ['basketball', 0.75], ['cricket', 0.6],
      ['combat', 0.5], ['football', 0.75], ['hockey', 0.7], ['soccer', 0.75],
    ]);
    assert.equal(activePresetId({ config: picker }), 'sample');
  });

  it('Custom sets only its own keys, in both lists', () => {
    const expected = {
      strategy: 'market_favorites', agnostic_side: 'favorite', agnostic_min_entry_price: 0.85,
      agnostic_max_entry_price: 0.97, agnostic_max_hours_to_close: 0, agnostic_min_up_move: 0,
      agnostic_hold_minutes: 0, sl_pct: 0.99,
    };
    assert.deepEqual(PRESETS[1].fields, expected);
    assert.deepEqual(PICKER_PRESETS[1].fields, expected);
    assert.equal(activePresetId({ config: PRESETS[1].fields }), 'custom');
  });

  it('cannot be changed through a list entry', () => {
    assert.throws(() => {
      PRESETS[0].fields.agnostic_categories.push('soccer');
    });
  });
});

describe('summary lines', () => {
  const cases = [
    [{ agnostic_min_entry_price: 0.85, agnostic_max_entry_price: 0.93, tp_pct: 0.25, agnostic_categories: ['tennis'] },
      'All sports · 85%–93% · cash out +25% · 1 sport', '85%–93% · cash out +25% · 1 sport'],
    [{ agnostic_min_entry_price: 0.8, agnostic_max_entry_price: 0.95, agnostic_categories: ['tennis', 'soccer'] },
      'All sports · 80%–95% · 2 sports', '80%–95% · 2 sports'],
    [{ tp_pct: 0.1, agnostic_categories: [] }, 'All sports · cash out +10%', 'cash out +10%'],
    [{ agnostic_min_entry_price: 0.8 }, 'All sports', '80%–0%'],
    [{ strategy: 'lognormal' }, 'All sports', ''],
    ['not an object', 'All sports', ''],
  ];
  for (const [fields, controls, picker] of cases) {
    it(`${JSON.stringify(fields)} → "${controls}" / "${picker}"`, () => {
      assert.equal(controlsSummary(fields), controls);
      assert.equal(pickerSummary(fields), picker);
    });
  }
});
