/*
 * Holds the drag-region script as a raw string returned by script_source. Once the document is
 * parsed, the script reads inline styles at once and fetches linked sheets to collect selectors
 * marked no-drag. On each trusted primary press it walks from the target up to the nearest
 * data-window-drag element. A later move or double click on such a press posts "drag" or
 * "maximize" to the shell's window handler.
 */
#include "desktop/platform/drag_region_script.h"

namespace marrowind::drag_regions {

const char* script_source() {
  // A selector is kept only if querySelector on an empty fragment accepts it, so later matches
  // never throw on it. Selectors from linked sheets arrive after their fetch and apply only from
  // then on. Within a data-window-drag="false" element, closest finds that element itself, and it
  // matches the page's own list, so the press stays with the page. The listeners capture, so they
  // see events before the page's handlers. Movement is the sum of horizontal and vertical screen
  // pixels: 3 across and 1 down makes 4 and asks for the drag. The press is then cleared, so one
  // press sends at most one "drag".
  return R"JS((() => {
  'use strict';
  if (window.top !== window || window.location.protocol !== 'app:') return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.marrowindWindow;
  if (!channel) return;

  const STAYS_WITH_THE_PAGE = 'button, input, select, textarea, option, a[href], label, ' +
      'summary, img, svg, video, canvas, [contenteditable]:not([contenteditable="false"]), ' +
      '[role="button"], [role="link"], [role="checkbox"], [role="switch"], [role="tab"], ' +
      '[data-window-drag="false"]';
  const MOVE_BEFORE_DRAG = 4;  // pixels

  // Selectors the page's own style sheets mark `app-region: no-drag`.
  const noDrag = [];
  const collect = (css) => {
    const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
    for (const [, selector, body] of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      if (!/(^|[;\s])(-webkit-)?app-region\s*:\s*no-drag/i.test(body)) continue;
      for (const one of selector.split(',')) {
        const trimmed = one.trim();
        try {
          document.createDocumentFragment().querySelector(trimmed);
          noDrag.push(trimmed);
        } catch (error) {
          // not a selector this browser knows: leave it out
        }
      }
    }
  };
  const readStyleSheets = () => {
    for (const style of document.querySelectorAll('style')) collect(style.textContent || '');
    for (const link of document.querySelectorAll('link[rel~="stylesheet"][href]')) {
      fetch(link.href).then((response) => (response.ok ? response.text() : ''))
        .then(collect, () => {});
    }
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', readStyleSheets, { once: true });
  } else {
    readStyleSheets();
  }

  // True when a press on `target` belongs to a drag region.
  const inDragRegion = (target) => {
    let node = target instanceof Element ? target : target && target.parentElement;
    const region = node && node.closest('[data-window-drag]');
    if (!region) return false;
    for (; node; node = node.parentElement) {
      if (node.matches(STAYS_WITH_THE_PAGE)) return false;
      if (noDrag.some((selector) => node.matches(selector))) return false;
      if (node === region) return true;
    }
    return false;
  };

  const ask = (action) => {
    channel.postMessage(action).catch(() => {});
  };

  let press = null;
  addEventListener('mousedown', (event) => {
    press = null;
    if (!event.isTrusted || event.button !== 0 || !inDragRegion(event.target)) return;
    press = { x: event.screenX, y: event.screenY };
  }, true);
  addEventListener('mousemove', (event) => {
    if (!press) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    const moved = Math.abs(event.screenX - press.x) + Math.abs(event.screenY - press.y);
    if (moved < MOVE_BEFORE_DRAG) return;
    press = null;
    ask('drag');
  }, true);
  addEventListener('mouseup', () => {
    press = null;
  }, true);
  addEventListener('dblclick', (event) => {
    if (!event.isTrusted || event.button !== 0 || !inDragRegion(event.target)) return;
    ask('maximize');
  }, true);
})();
)JS";
}

}  // namespace marrowind::drag_regions
