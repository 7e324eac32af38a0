// The equity chart's geometry: the value range around zero with headroom,
// the scales and paths, the end colour, and the hover value.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { chartGeometry, valueAt } from '../../../webui/js/chart.js';

const T = 1_800_000_000;
const pts = (...values) => values.map((v, i) => ({ t: T + i * 60, v, live: false }));
const close = (actual, expected) => assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} ≈ ${expected}`);

describe('chart geometry', () => {
  it('widens an all-zero range to −1 … 1, then 10 % either side: −1.2 … 1.2, the line on the zero line', () => {
    const g = chartGeometry(pts(0, 0, 0), 720, 230);
    close(g.y0, -1.2);
    close(g.y1, 1.2);
    close(g.zeroY, 12 + 200 / 2);
    assert.equal(g.line, 'M8.0,112.0 L360.0,112.0 L712.0,112.0');
    assert.equal(g.up, true);
  });

  it('keeps zero inside a range of losses only, at the top, and ends red', () => {
    const g = chartGeometry(pts(0, -2, -5), 720, 230);
    close(g.y1, 0.5);
    close(g.y0, -5.5);
    assert.ok(g.zeroY > 12 && g.zeroY < 12 + 200 * 0.1 + 1e-9, `zero line near the top: ${g.zeroY}`);
    assert.equal(g.up, false);
  });

  it('counts a last value of exactly zero, or a float residue of it, as green', () => {
    assert.equal(chartGeometry(pts(0, 3, 0), 720, 230).up, true);
    assert.equal(chartGeometry(pts(0, 0.3, 0.3 - 0.1 - 0.2), 720, 230).up, true);
    assert.equal(chartGeometry(pts(0, 3, -0.01), 720, 230).up, false);
  });

  it('draws two trades closed in one second as a vertical segment', () => {
    const points = [{ t: T, v: 0 }, { t: T + 100, v: 1 }, { t: T + 100, v: 3 }];
    const g = chartGeometry(points, 720, 230);
    const [, second, third] = g.line.split(' ');
    assert.equal(second.slice(1).split(',')[0], third.slice(1).split(',')[0]);
    assert.notEqual(second, third);
  });

  it('closes the area down to the bottom of the value range', () => {
    const g = chartGeometry(pts(0, 2), 100, 100);
    assert.equal(g.area, `${g.line} L92.0,82.0 L8.0,82.0 Z`);
  });

  it('falls back to 720 × 230 and keeps the inner box at least 10 units', () => {
    const g = chartGeometry(pts(0, 1), 0, 0);
    assert.deepEqual([g.W, g.H, g.innerW, g.innerH], [720, 230, 704, 200]);
    const tiny = chartGeometry(pts(0, 1), 12, 20);
    assert.deepEqual([tiny.innerW, tiny.innerH], [10, 10]);
  });

  it('writes every coordinate with one decimal', () => {
    const g = chartGeometry(pts(0, 1.23456, -0.5, 2.2), 333, 217);
    for (const pair of g.area.match(/-?\d+(\.\d+)?,-?\d+(\.\d+)?/g)) assert.match(pair, /^-?\d+\.\d,-?\d+\.\d$/);
  });
});

describe('hover value', () => {
  const points = [{ t: 100, v: 0 }, { t: 200, v: 10 }, { t: 300, v: 4 }, { t: 300, v: 8 }, { t: 400, v: 6 }];

  const cases = [
    [50, 0],
    [100, 0],
    [150, 5],
    [250, 7],
    [300, 4], // two points at one second: the earlier, the first at or after it
    [350, 7],
    [400, 6],
    [450, 6],
  ];
  for (const [t, v] of cases) it(`at ${t} → ${v}`, () => close(valueAt(points, t), v));
});
