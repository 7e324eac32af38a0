// Reading and driving the page's own modules from a test. The page's modules
// are imported by their URLs, so a test sees the very instances the page
// runs (the store, the splash).

// Calls `fn(module, ...args)` in the page with the module at `modulePath`
// (relative to the page, e.g. "js/store.js"); resolves to its JSON result.
// The call goes through the debugging protocol, which the page's
// content-security policy does not restrict.
export function withModule(page, modulePath, fn, ...args) {
  return page.evaluate(`(async () => {
    const module = await import(new URL(${JSON.stringify(modulePath)}, document.baseURI).href);
    return (${fn.toString()})(module, ...${JSON.stringify(args)});
  })()`);
}

// The store's fields that tests read.
export function storeState(page) {
  return withModule(page, 'js/store.js', ({ store }) => ({
    mode: store.mode,
    settings: store.settings,
    status: store.status,
    connected: store.connected,
    lastError: store.lastError,
    lastErrorFromPoll: store.lastErrorFromPoll,
    busy: store.busy,
    baseUrl: store.api.baseUrl,
  }));
}

// Resolves once `read()` (run in Node) gives a truthy value; real time.
export async function eventually(read, { timeout = 15000, every = 50, what = 'the page' } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    last = await read();
    if (last) return last;
    if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Whether the element with this id is in the layout (no "hidden" class up the tree).
export function isShown(page, id) {
  return page.evaluate((elementId) => {
    for (let el = document.getElementById(elementId); el; el = el.parentElement) {
      if (el.classList.contains('hidden')) return false;
    }
    return Boolean(document.getElementById(elementId));
  }, id);
}

export function textOf(page, id) {
  return page.evaluate((elementId) => document.getElementById(elementId)?.textContent ?? null, id);
}

// How many of the page's fetches wait for their reply (counted in the page,
// see browser.js).
export function requestsOut(page) {
  return page.evaluate(() => window.__requestsOut ?? 0);
}

// Resolves once every reply the page waits for has come (real time).
export function repliesIn(page, { what = "the page's replies", timeout = 30000 } = {}) {
  return eventually(async () => (await requestsOut(page)) === 0, { what, timeout, every: 20 });
}

// The page's clock moves only while the page waits for none of its replies
// (`settle`): a poll sent at one step is answered before the next one, as on
// an idle machine, so no tick is skipped for a read still out and no time-out
// fires on a reply that is merely slow. `settle: false` moves it regardless,
// for a page whose engine holds or never answers its replies.

// Runs the page's clock for `ms` in steps of `step`, firing the timers due in
// each step and letting the page's own promise chains run between them.
export async function advance(page, ms, { step = 1000, settle = true } = {}) {
  for (let done = 0; done < ms; done += step) {
    if (settle) await repliesIn(page);
    await page.clock.runFor(Math.min(step, ms - done));
  }
}

// Runs the page's clock in steps of `step` until `done()` (run in Node) gives a
// truthy value, and resolves to it: for a state that the page's timers bring
// about in their own time (a poll's line shown, a request seen by a fake), however
// many ticks that takes on a loaded machine.
export function runClockUntil(page, done, { step = 1000, settle = true, what = 'the page', timeout = 30000 } = {}) {
  return eventually(
    async () => {
      const value = await done();
      if (value) return value;
      if (!settle || (await requestsOut(page)) === 0) await page.clock.runFor(step);
      return false;
    },
    { what, timeout, every: 20 },
  );
}

// The page's clock, in milliseconds.
export function pageNow(page) {
  return page.evaluate(() => Date.now());
}
