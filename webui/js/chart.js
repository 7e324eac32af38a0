// The equity curve, drawn by the page as an SVG graphic: a straight-segment
// line of cumulative profit, its soft fill, a dashed zero line, the live end
// point and a hover crosshair with a tooltip. Every handler sits on the
// graphic itself, so a redraw leaves nothing behind.

import { shortDate, signedMoney } from './format.js';

export const EMPTY_TEXT = 'No closed trades in this range yet.';

const PAD = { left: 8, right: 8, top: 12, bottom: 18 };
const FALLBACK = { width: 720, height: 230 };
const HEADROOM = 0.1;
const SVG_NS = 'http://www.w3.org/2000/svg';

// Colour tokens of the style sheet, with their values as the fallback.
const COLOURS = { accent: ['--vx-accent', '#00D9AD'], green: ['--vx-green', '#38D680'], red: ['--vx-red', '#F26161'] };

function colour(name) {
  const [token, fallback] = COLOURS[name];
  if (typeof document === 'undefined') return fallback;
  const value = getComputedStyle(document.documentElement).getPropertyValue(token).trim();
  return value || fallback;
}

const coord = (n) => n.toFixed(1);

// Whether a figure shows as at or above zero (to the cent).
function atOrAboveZero(v) {
  return Number(v.toFixed(2)) >= 0;
}

// The drawing of `points` in a W x H box: ranges, scales, paths, end colour.
export function chartGeometry(points, width, height) {
  const W = width || FALLBACK.width;
  const H = height || FALLBACK.height;
  const innerW = Math.max(10, W - PAD.left - PAD.right);
  const innerH = Math.max(10, H - PAD.top - PAD.bottom);
  const times = points.map((p) => p.t);
  const values = points.map((p) => p.v);
  const x0 = Math.min(...times);
  const x1 = Math.max(...times);
  let y0 = Math.min(0, ...values);
  let y1 = Math.max(0, ...values);
  if (y1 - y0 < 1e-9) {
    y1 += 1;
    y0 -= 1;
  }
  const room = (y1 - y0) * HEADROOM;
  y0 -= room;
  y1 += room;
  const x = (t) => PAD.left + ((t - x0) / Math.max(1e-9, x1 - x0)) * innerW;
  const y = (v) => PAD.top + (1 - (v - y0) / Math.max(1e-9, y1 - y0)) * innerH;
  const line = points.map((p, i) => `${i === 0 ? 'M' : 'L'}${coord(x(p.t))},${coord(y(p.v))}`).join(' ');
  const area = `${line} L${coord(x(x1))},${coord(y(y0))} L${coord(x(x0))},${coord(y(y0))} Z`;
  const last = points[points.length - 1];
  return { W, H, innerW, innerH, x0, x1, y0, y1, x, y, line, area, zeroY: y(0), up: atOrAboveZero(last.v), last };
}

// The value at time t: the first value before the first point, the last
// after the last, else linear between the first point at or after t and
// the one before it.
export function valueAt(points, t) {
  const first = points[0];
  const last = points[points.length - 1];
  if (t <= first.t) return first.v;
  if (t >= last.t) return last.v;
  const i = points.findIndex((p) => p.t >= t);
  const after = points[i];
  const before = points[i - 1];
  if (after.t === t || after.t === before.t) return after.v;
  return before.v + ((after.v - before.v) * (t - before.t)) / (after.t - before.t);
}

function svg(tag, attributes = {}) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, String(value));
  return el;
}

function gradient(id, box, stops) {
  const g = svg('linearGradient', { id, ...box });
  for (const [offset, stopColour, opacity] of stops) {
    g.append(svg('stop', { offset, 'stop-color': stopColour, 'stop-opacity': opacity }));
  }
  return g;
}

function emptyState(container) {
  const empty = document.createElement('div');
  empty.className = 'empty';
  empty.textContent = EMPTY_TEXT;
  container.replaceChildren(empty);
}

// Replaces the container's content with the chart of `points` ({t, v, live}, oldest first).
export function renderEquityChart(container, points) {
  const list = Array.isArray(points) ? points.filter((p) => p && Number.isFinite(p.t) && Number.isFinite(p.v)) : [];
  if (list.length < 2) {
    emptyState(container);
    return;
  }
  const g = chartGeometry(list, container.clientWidth, container.clientHeight);
  const end = colour(g.up ? 'green' : 'red');

  const graphic = svg('svg', {
    class: 'chart-svg',
    viewBox: `0 0 ${g.W} ${g.H}`,
    preserveAspectRatio: 'none',
    width: '100%',
    height: '100%',
  });
  const defs = svg('defs');
  defs.append(
    // The line's box has no height when it is flat: its gradient spans the drawing instead.
    gradient('mwLine', { gradientUnits: 'userSpaceOnUse', x1: PAD.left, y1: 0, x2: g.W - PAD.right, y2: 0 }, [
      ['0%', colour('accent'), 1],
      ['100%', end, 1],
    ]),
    gradient('mwArea', { x1: 0, y1: 0, x2: 0, y2: 1 }, [['0%', end, 0.22], ['100%', end, 0]]),
  );
  const zero = svg('line', {
    x1: PAD.left, y1: coord(g.zeroY), x2: g.W - PAD.right, y2: coord(g.zeroY),
    stroke: '#FFFFFF', 'stroke-opacity': 0.13, 'stroke-width': 1, 'stroke-dasharray': '3 4',
  });
  const area = svg('path', { class: 'chart-area', d: g.area, fill: 'url(#mwArea)' });
  const line = svg('path', {
    class: 'chart-line', d: g.line, fill: 'none', stroke: 'url(#mwLine)',
    'stroke-width': 2.5, 'stroke-linejoin': 'round', 'stroke-linecap': 'round',
  });
  graphic.append(defs, zero, area, line);
  if (g.last.live) {
    const dot = { class: 'chart-live', cx: coord(g.x(g.last.t)), cy: coord(g.y(g.last.v)), r: 3.5, fill: end };
    graphic.append(svg('circle', dot));
  }
  const crosshair = svg('line', {
    class: 'chart-cross', x1: 0, y1: PAD.top, x2: 0, y2: coord(PAD.top + g.innerH),
    stroke: '#FFFFFF', 'stroke-opacity': 0.5, 'stroke-width': 1, 'stroke-dasharray': '3 3', visibility: 'hidden',
  });
  const cursor = svg('circle', { class: 'chart-cursor', cx: 0, cy: 0, r: 3.5, fill: '#FFFFFF', visibility: 'hidden' });
  const overlay = svg('rect', { x: 0, y: 0, width: g.W, height: g.H, fill: 'transparent' });
  graphic.append(crosshair, cursor, overlay);

  const tip = document.createElement('div');
  tip.className = 'chart-tip';
  const tipDate = document.createElement('span');
  const tipValue = document.createElement('b');
  tip.append(tipDate, ' ', tipValue);

  const show = (visible) => {
    crosshair.setAttribute('visibility', visible ? 'visible' : 'hidden');
    cursor.setAttribute('visibility', visible ? 'visible' : 'hidden');
    tip.classList.toggle('shown', visible);
  };
  graphic.addEventListener('pointermove', (event) => {
    const box = graphic.getBoundingClientRect();
    if (box.width <= 0) return;
    const px = ((event.clientX - box.left) / box.width) * g.W;
    const raw = g.x0 + ((px - PAD.left) / g.innerW) * (g.x1 - g.x0);
    const t = Math.min(g.x1, Math.max(g.x0, raw));
    const v = valueAt(list, t);
    const cx = coord(g.x(t));
    const cy = coord(g.y(v));
    crosshair.setAttribute('x1', cx);
    crosshair.setAttribute('x2', cx);
    cursor.setAttribute('cx', cx);
    cursor.setAttribute('cy', cy);
    tip.style.left = `${(g.x(t) / g.W) * 100}%`;
    tip.style.top = `${(g.y(v) / g.H) * 100}%`;
    tipDate.textContent = shortDate(t);
    tipValue.textContent = signedMoney(v);
    tipValue.className = atOrAboveZero(v) ? 'pos' : 'neg';
    show(true);
  });
  graphic.addEventListener('pointerleave', () => show(false));

  container.replaceChildren(graphic, tip);
}
