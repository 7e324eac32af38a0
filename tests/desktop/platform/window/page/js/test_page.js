// The window tests' page: each case runs when the test asks for it (through
// the test shell's standard input: `runCase(name, params)`) and reports its
// outcome as {case, ok} or {case, error} on the report channel.

const report = (value) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(value));
const bridge = () => window.marrowind;
const status = (text) => {
  document.getElementById('status').textContent = text;
};

async function invokeAs(form, cmd, args) {
  const call = form === 'top' ? bridge().invoke : bridge().core.invoke;
  try {
    const value = await call(cmd, args);
    return { ok: value, text: JSON.stringify(value) };
  } catch (reason) {
    return { err: reason, type: typeof reason, isError: reason instanceof Error };
  }
}

const until = (check) =>
  new Promise((resolve) => {
    const poll = () => (check() ? resolve() : setTimeout(poll, 10));
    poll();
  });

let copyText = '';
document.getElementById('copy').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText(copyText);
    report({ case: 'copied', ok: copyText });
  } catch (error) {
    report({ case: 'copied', error: String(error) });
  }
});

document.getElementById('choose').addEventListener('change', async (event) => {
  const [file] = event.target.files;
  try {
    report({ case: 'chosen', ok: { name: file.name, text: await file.text() } });
  } catch (error) {
    report({ case: 'chosen', error: String(error) });
  }
});

// Clicks the top bar's controls received, and where they are (window coordinates: the page
// fills the window).
const clicks = { refresh: 0, pill: 0, title: 0 };
for (const name of Object.keys(clicks)) {
  document.getElementById(name).addEventListener('click', () => {
    clicks[name] += 1;
  });
}
const centre = (id) => {
  const box = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
};

const cases = {
  probe: () => ({
    bridge: typeof window.marrowind,
    invokeShapes: [typeof bridge()?.invoke, typeof bridge()?.core?.invoke, typeof bridge()?.event?.listen],
    sameInvoke: bridge()?.invoke === bridge()?.core?.invoke,
    origin: window.location.origin,
    secure: window.isSecureContext,
    // Text of the built-in files arrives as UTF-8.
    charset: document.characterSet,
    text: 'Getting your bot ready…',
    styled: window.getComputedStyle(document.getElementById('copy')).position,
  }),

  call: ({ cmd, args, form }) => invokeAs(form, cmd, args),

  // Fires every call at once; lists the outcomes in the order they settled.
  sequence: async ({ calls }) => {
    const settled = [];
    await Promise.all(
      calls.map(async ({ cmd, args }, index) => {
        const outcome = await invokeAs('core', cmd, args);
        settled.push({ index, cmd, ...outcome });
      }),
    );
    return settled;
  },

  // Payloads delivered while subscribed, then one more event after the
  // subscription ended, fenced by an event on a second subscription.
  events: async ({ event, payloads }) => {
    const heard = [];
    const stop = await bridge().event.listen(event, (message) => heard.push(message));
    await bridge().invoke('test_emit', { event, payloads });
    await until(() => heard.length >= payloads.length);
    stop();
    let fenced = false;
    const stopFence = await bridge().event.listen('test://fence', () => {
      fenced = true;
    });
    await bridge().invoke('test_emit', { event, payloads: ['after unsubscribing'] });
    await bridge().invoke('test_emit', { event: 'test://fence', payloads: [true] });
    await until(() => fenced);
    stopFence();
    return heard;
  },

  fetch: async ({ url, token }) => {
    const response = await fetch(url, {
      headers: { Authorization: `Bearer ${token}` },
      signal: new AbortController().signal,
    });
    return { status: response.status, body: await response.json() };
  },

  fetchAborted: async ({ url }) => {
    const abort = new AbortController();
    const pending = fetch(url, { signal: abort.signal });
    setTimeout(() => abort.abort(), 100);
    try {
      await pending;
      return 'answered';
    } catch (error) {
      return error.name;
    }
  },

  ownFile: async ({ path }) => {
    const response = await fetch(path);
    const body = await response.text();
    return { status: response.status, type: response.headers.get('Content-Type'), body };
  },

  storeSet: ({ key, value }) => {
    window.localStorage.setItem(key, value);
    return window.localStorage.getItem(key);
  },
  storeGet: ({ key }) => window.localStorage.getItem(key),

  armCopy: ({ text }) => {
    copyText = text;
    return true;
  },

  topBar: () => ({
    viewport: { width: window.innerWidth, height: window.innerHeight },
    title: centre('title'),
    logo: centre('logo'),
    pill: centre('pill'),
    field: centre('field'),
    refresh: centre('refresh'),
    // What this page's own scripts can reach of the window.
    bridgeHandler: typeof window.webkit.messageHandlers.marrowind,
    windowHandler: typeof window.webkit.messageHandlers.marrowindWindow,
  }),
  clicks: () => ({ ...clicks, focused: document.activeElement && document.activeElement.id }),

  goto: ({ url }) => {
    setTimeout(() => window.location.assign(url), 0);
    return url;
  },
};

window.runCase = async (name, params = {}) => {
  try {
    report({ case: name, ok: await cases[name](params) });
  } catch (error) {
    report({ case: name, error: String(error) });
  }
};

status('ready');
report({ case: 'loaded', ok: { bridge: typeof window.marrowind, href: window.location.href } });

// What the web UI does first: ask for the endpoints (the launch benchmark
// times this reply).
if (window.marrowind) {
  window.marrowind.invoke('get_endpoints', {}).then(
    (reply) => report({ case: 'firstEndpoints', ok: reply }),
    (reason) => report({ case: 'firstEndpoints', error: reason }),
  );
}
