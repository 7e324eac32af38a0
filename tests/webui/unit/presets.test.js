// Presets: what a capture keeps, what the engine makes of each preset,
// saving under a name already used, ids.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { activePresetId, presetMatches } from '../../../webui/js/active_preset.js';
import { Api } from '../../../webui/js/api.js';
import { PICKER_PRESETS, PRESETS, presetFieldsCopy } from '../../../webui/js/builtin_presets.js';
import { Draft } from '../../../webui/js/controls_draft.js';
import { PRESET_FIELDS, capturePresetFields, newPresetId } from '../../../webui/js/presets.js';
import { Store } from '../../../webui/js/store.js';
import { engineFolders, startEngine } from '../support/engines.js';
import { MemoryStorage } from './memory_storage.js';

describe('capture', () => {
  it('copies the preset fields present, skips the rest and forces the favourite side', () => {
    const config = {
      strategy: 'market_favorites',
      tp_pct: 0.04,
      agnostic_categories: ['nba', 'nhl'],
      sl_pct_overrides: { nba: 0.1 },
      agnostic_side: 'underdog',
      scan_interval_seconds: 5,
    };
    const fields = capturePresetFields(config);
    assert.deepEqual(fields, {
      strategy: 'market_favorites',
      agnostic_categories: ['nba', 'nhl'],
      sl_pct_overrides: { nba: 0.1 },
      tp_pct: 0.04,
      agnostic_side: 'favorite',
    });
    config.agnostic_categories.push('mlb');
    assert.deepEqual(fields.agnostic_categories, ['nba', 'nhl'], 'a copy, not the live object');
  });

  it('makes ids of "p", the milliseconds and four base-36 characters', () => {
    assert.equal(newPresetId(1700000000123, 0), 'p17000000001230000');
    assert.equal(newPresetId(1700000000123, 0.999999999), 'p1700000000123zzzz');
    assert.match(newPresetId(), /^p\d+[0-9a-z]{4}$/);
  });
});

// Presets applied as the Controls view applies them (the fields loaded into
// its draft, Apply's one PATCH /config) to a real simulation engine, and
// its settings read back.
describe('on the engine', () => {
  let engine;
  let api;
  before(async () => {
    engine = await startEngine({ mode: 'sim', ...engineFolders() });
    api = new Api(engine.url, engine.token);
  });
  after(() => engine?.stop());

  async function applyThroughControls(fields, savedPresetId = null) {
    const draft = new Draft();
    draft.load(fields, savedPresetId);
    await api.patchConfig(draft.toSend().fields);
    return api.config();
  }

  const builtIn = [
    ...PRESETS.map((p) => ['Controls', p]),
    ...PICKER_PRESETS.map((p) => ['picker', p]),
  ];
  for (const [list, preset] of builtIn) {
    it(`the ${list}' ${preset.name} is taken and read back as itself`, async () => {
      const config = await applyThroughControls(presetFieldsCopy(preset));
      for (const [name, value] of Object.entries(preset.fields)) assert.deepEqual(config[name], value, name);
      assert.equal(activePresetId({ config }), preset.id);
    });
  }

  it('a preset saved from the settings holds every preset setting and brings them all back', async () => {
    const saved = { id: 'p1', name: 'Mine', fields: capturePresetFields(await api.config()) };
    assert.deepEqual(Object.keys(saved.fields).sort(), [...PRESET_FIELDS, 'agnostic_side'].sort(),
      'every preset field is a setting the engine reports');
    const moved = await applyThroughControls(presetFieldsCopy(PRESETS[0]));
    assert.equal(presetMatches(saved, moved), false, 'the built-in preset changed the settings');

    const back = await applyThroughControls(saved.fields, saved.id);
    assert.equal(presetMatches(saved, back), true);
    assert.deepEqual(capturePresetFields(back), saved.fields);
  });
});

describe('the library', () => {
  function store() {
    const storage = new MemoryStorage();
    const s = new Store({ storage });
    s.config = { strategy: 'lognormal', tp_pct: 0.05 };
    return { s, storage };
  }

  it('replaces a preset of the same name in place, keeping its id', () => {
    const { s, storage } = store();
    let notified = 0;
    s.subscribe(() => notified++);
    s.savePreset('Fast');
    s.savePreset('Slow');
    const [fast, slow] = s.savedPresets;
    s.config = { strategy: 'simple_favorites', tp_pct: 0.1, agnostic_side: 'underdog' };
    s.savePreset('Fast');
    assert.deepEqual(s.savedPresets.map((p) => [p.id, p.name]), [[fast.id, 'Fast'], [slow.id, 'Slow']]);
    assert.deepEqual(s.savedPresets[0].fields, { strategy: 'simple_favorites', tp_pct: 0.1, agnostic_side: 'favorite' });
    assert.equal(s.lastAppliedPresetID, fast.id);
    assert.deepEqual(storage.json('mw.savedPresets'), s.savedPresets);
    assert.equal(storage.json('mw.lastAppliedPresetID'), fast.id);
    assert.equal(notified, 3);
  });

  it('saves nothing without a name or without a configuration', () => {
    const { s } = store();
    s.savePreset('  ');
    s.config = null;
    s.savePreset('Named');
    assert.deepEqual(s.savedPresets, []);
  });

  it('deletes a preset and forgets it as the last applied one', () => {
    const { s, storage } = store();
    s.savePreset('A');
    s.savePreset('B');
    const [a, b] = s.savedPresets;
    s.markPresetApplied(a.id);
    s.deletePreset(b.id);
    assert.equal(s.lastAppliedPresetID, a.id);
    s.deletePreset(a.id);
    assert.deepEqual(s.savedPresets, []);
    assert.equal(s.lastAppliedPresetID, null);
    assert.equal(storage.json('mw.lastAppliedPresetID'), null);
  });
});
