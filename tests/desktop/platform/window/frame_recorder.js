// What the web UI's window shows, frame by frame from its very first one: run
// at document start in the test app (MARROWIND_TEST_DOCUMENT_START), it
// reports through the test channel
//   {"frame": {at, gate, splash, step, balance}}  on every rendering frame that
//                                                 looks different from the last,
//   {"paint": {name, at}}                         for each paint-timing entry,
// where `at` is Unix time in milliseconds, `gate` whether the connect gate is
// on screen, `splash` the splash's opacity (null while it is not on screen),
// `step` the splash's active step, and `balance` the sidebar's balance as
// shown (null while the application is not on screen).
(() => {
  if (window.top !== window) return;
  const report = (value) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(value));
  const unixMs = (pageMs) => Math.round((performance.timeOrigin + pageMs) * 10) / 10;
  const onScreen = (el) => el !== null && el.getClientRects().length > 0;

  function look() {
    const gate = document.getElementById('gate');
    const splash = document.getElementById('splash');
    const app = document.getElementById('app');
    const balance = document.getElementById('qs-balance');
    const active = splash && splash.querySelector('.splash-step.active');
    return {
      gate: onScreen(gate),
      splash: onScreen(splash) ? Number(getComputedStyle(splash).opacity) : null,
      step: active ? active.dataset.step : null,
      balance: onScreen(app) && balance ? balance.textContent : null,
    };
  }

  let last = '';
  function frame(timestamp) {
    const now = look();
    const text = JSON.stringify(now);
    if (text !== last) {
      last = text;
      report({ frame: { at: unixMs(timestamp), ...now } });
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);

  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) report({ paint: { name: entry.name, at: unixMs(entry.startTime) } });
  }).observe({ type: 'paint', buffered: true });
})();
