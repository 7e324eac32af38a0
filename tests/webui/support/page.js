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

// Advances the page's clock in steps, letting the page's own promise chains
// run between them (each step fires the timers due in it).
export async function advance(page, ms, step = 250) {
  for (let done = 0; done < ms; done += step) {
    await page.clock.runFor(Math.min(step, ms - done));
  }
}
