// The Controls view's staging without a page: what a number box shows, what
// leaving it stages, and how the draft stages per-sport maps, loads presets
// and settles after an Apply.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { DRAFT_PRESET_MARKER } from '../../../webui/js/active_preset.js';
import { Draft } from '../../../webui/js/controls_draft.js';
import { CONTROLS, GROUPS, controlForKey, readBox, shownText } from '../../../webui/js/controls_table.js';

describe('the number box', () => {
  const shown = [
    ['Biggest Buy', 'position_pct_max', 0.25, '25'],
    ['Longest to Hold', 'max_hold_seconds', 21600, '6.0'],
    ['Frozen Game Timeout', 'stale_scan_seconds', 1800, '30'],
    ['Wait After a Loss', 'sl_blacklist_seconds', 900, '15'],
    ['Profit Goal Per Buy', 'simple_target_profit', 1, '1.00'],
    ['Safety Cushion', 'liquidity_min_depth_ratio', 1.5, '1.5'],
    ['Most Buys at Once, outside the range', 'max_positions', 80, '80'],
    ['How Often to Check', 'scan_interval_seconds', 5, '5'],
    ['Hold For', 'agnostic_hold_minutes', 10, '10'],
  ];
  for (const [label, key, stored, text] of shown) {
    it(`${label} shows ${stored} as "${text}"`, () => {
      assert.equal(CONTROLS[key].label, label.split(',')[0]);
      assert.equal(shownText(CONTROLS[key], stored), text);
    });
  }

  const left = [
    ['150 in Biggest Buy is clamped to 100%', 'position_pct_max', '150', 0.25, { value: 1 }],
    ['33.3 in Biggest Buy is not snapped to the step', 'position_pct_max', '33.3', 0.25, { value: 0.333 }],
    ['0 in Biggest Buy is clamped to its minimum', 'position_pct_max', '0', 0.25, { value: 0.01 }],
    ['45 in Frozen Game Timeout is 2700 seconds', 'stale_scan_seconds', '45', 1800, { value: 2700 }],
    ['30 in Frozen Game Timeout equals the current value', 'stale_scan_seconds', '30', 1800, { unchanged: true }],
    ['7.5 in Longest to Hold is 27000 seconds', 'max_hold_seconds', ' 7.5 ', 21600, { value: 27000 }],
    ['the shown text, left as it is', 'position_pct_max', '25', 0.25, { unchanged: true }],
    ['80 against a slider at its end', 'max_positions', '80', 50, { unchanged: true }],
    ['text reverts', 'position_pct_max', 'abc', 0.25, { revert: true }],
    ['an empty box reverts', 'position_pct_max', '   ', 0.25, { revert: true }],
    ['a number with letters reverts', 'position_pct_max', '12abc', 0.25, { revert: true }],
    ['Infinity reverts', 'position_pct_max', 'Infinity', 0.25, { revert: true }],
  ];
  for (const [name, key, text, slider, expected] of left) {
    it(name, () => {
      const outcome = readBox(CONTROLS[key], text, slider);
      if ('value' in expected) {
        assert.ok(Math.abs(outcome.value - expected.value) < 1e-12, `${outcome.value} ≈ ${expected.value}`);
      } else {
        assert.deepEqual(outcome, expected);
      }
    });
  }

  it('per-sport keys have their section ranges', () => {
    assert.deepEqual(
      ['ov_min_tennis', 'ov_max_tennis', 'ov_hold_tennis', 'ov_prog_tennis', 'ov_sl_tennis'].map((k) => {
        const c = controlForKey(k);
        return [c.unit, c.min, c.max, c.step];
      }),
      [['pct', 0.5, 0.95, 0.01], ['pct', 0.7, 0.99, 0.01], ['min', 0, 60, 1], ['pct', 0, 0.9, 0.05], ['pct', 0.1, 0.99, 0.05]],
    );
    assert.equal(controlForKey('ov_hold_'), null);
    assert.equal(controlForKey('nothing'), null);
  });
});

describe('the draft', () => {
  const config = {
    agnostic_hold_minutes: 10,
    agnostic_hold_overrides: { soccer: 20 },
    sl_pct_overrides: {},
    tp_pct: 0.25,
  };

  it('stages a per-sport value as its whole map, keeping every entry', () => {
    const draft = new Draft();
    draft.stage(config, 'ov_hold_tennis', 30);
    assert.deepEqual(draft.entries, { agnostic_hold_overrides: { soccer: 20, tennis: 30 } });
    draft.stage(config, 'ov_hold_soccer', 5);
    assert.deepEqual(draft.entries, { agnostic_hold_overrides: { soccer: 5, tennis: 30 } });
    draft.stage(config, 'ov_prog_tennis', 0.5);
    assert.deepEqual(draft.entries.agnostic_progress_overrides, { tennis: 0.5 });
    assert.deepEqual(config.agnostic_hold_overrides, { soccer: 20 }, 'the configuration is not touched');
  });

  it('reads effective values: draft, configuration, fallback', () => {
    const draft = new Draft();
    draft.stage(config, 'tp_pct', 0.1);
    assert.equal(draft.effective(config, 'tp_pct', 0.3), 0.1);
    assert.equal(draft.effective(config, 'agnostic_hold_minutes', 3), 10);
    assert.equal(draft.effective(config, 'max_positions', 10), 10);
    assert.equal(draft.effectiveOverride(config, 'ov_hold_soccer', 10), 20);
    assert.equal(draft.effectiveOverride(config, 'ov_hold_tennis', 10), 10);
  });

  it('a preset tap replaces it whole; a saved one adds its marker, which counts', () => {
    const draft = new Draft();
    draft.stage(config, 'tp_pct', 0.1);
    const fields = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`field_${i}`, i]));
    draft.load(fields, 'p1');
    assert.equal(draft.size, 26);
    assert.equal(draft.entries[DRAFT_PRESET_MARKER], 'p1');
    assert.equal(draft.has('tp_pct'), false);
    const sent = draft.toSend();
    assert.equal(sent.marker, 'p1');
    assert.equal(Object.keys(sent.fields).length, 25);
    assert.equal(DRAFT_PRESET_MARKER in sent.fields, false);
  });

  it('after an Apply drops what was sent and keeps what was staged meanwhile', () => {
    const draft = new Draft();
    draft.load({ tp_pct: 0.1, max_positions: 4 }, 'p1');
    const sent = draft.toSend();
    draft.stage(config, 'max_positions', 6);
    draft.stage(config, 'sl_pct', 0.35);
    draft.settle(sent);
    assert.deepEqual(draft.entries, { max_positions: 6, sl_pct: 0.35 });
  });

  it('a bot switch empties it and counts', () => {
    const draft = new Draft();
    draft.stage(config, 'tp_pct', 0.1);
    draft.reset();
    assert.equal(draft.size, 0);
    assert.equal(draft.epoch, 1);
  });
});

describe('the groups', () => {
  it('count every setting the view stages, each in one group', () => {
    const counted = GROUPS.flatMap((g) => g.keys);
    assert.equal(new Set(counted).size, counted.length);
    for (const key of Object.keys(CONTROLS)) assert.ok(counted.includes(key), key);
    assert.deepEqual(GROUPS.map((g) => [g.id, g.openAtFirst]), [['big', true], ['tune', true], ['rare', false]]);
  });
});
