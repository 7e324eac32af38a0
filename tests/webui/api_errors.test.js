// The page's engine client in chromium against a real engine and the
// server's front: the sentences a refusal becomes, and what a request sends.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, newContext } from './support/browser.js';
import { startEnginePair } from './support/engines.js';
import { startFakeExchange, startServerFront } from './support/fakes.js';
import { eventually, withModule } from './support/page.js';

let browser;
let exchange;
let bots;
let front;
let context;
let page;

before(async () => {
  exchange = await startFakeExchange();
  bots = await startEnginePair({ exchange });
  front = await startServerFront({ live: bots.live.port, paper: bots.sim.port });
  browser = await launchBrowser();
  context = await newContext(browser);
  page = await context.newPage();
  await page.goto(`${front.url}/paper/ui/`); // the page, same origin as the front
});

after(async () => {
  await browser?.close();
  await Promise.all([front?.stop(), bots?.sim.stop(), bots?.live.stop(), exchange?.stop()]);
});

// Runs `call(api)` in the page with a client for `base` and the token;
// resolves to {ok: value} or {error: {name, message, status}}.
function attempt(base, call) {
  return page.evaluate(`(async () => {
    const m = await import(new URL('js/api.js', document.baseURI).href);
    const api = new m.Api(${JSON.stringify(base)}, ${JSON.stringify(bots.token)});
    try {
      return { ok: await (${call.toString()})(api) };
    } catch (e) {
      return { error: { name: e.name, message: e.message, status: e.status } };
    }
  })()`);
}

describe('engine refusals', () => {
  it('PATCH {"tp_pct": 1} fails with the engine\'s sentence', async () => {
    const r = await attempt(bots.sim.url, (api) => api.patchConfig({ tp_pct: 1 }));
    assert.deepEqual(r.error, { name: 'ApiError', message: 'HTTP 400 — tp_pct=1.0 out of range [0.005, 0.5]', status: 400 });
  });

  it('/trades?limit=0 fails with "HTTP 422 — " and the problem list as JSON text', async () => {
    const direct = await (await bots.sim.request('/trades?limit=0')).json();
    const r = await attempt(bots.sim.url, (api) => api.trades(0));
    assert.equal(r.error.message, `HTTP 422 — ${JSON.stringify(direct.detail)}`);
    assert.ok(Array.isArray(direct.detail));
  });

  it('a wrong token fails with the engine\'s 401 sentence', async () => {
    const r = await withModule(page, 'js/api.js', (m, base) => new m.Api(base, 'wrong').status().catch((e) => e.message), bots.sim.url);
    assert.equal(r, 'HTTP 401 — Invalid or missing token');
  });
});

describe('through the front', () => {
  const html = `<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center>${'<p>upstream</p>'.repeat(20)}</body></html>`;

  before(() =>
    front.rules({
      '/paper/status': { reply: { status: 502, body_text: html } },
      '/live/status': { reply: { status: 500, body_text: '', content_type: 'text/plain' } },
      '/live/config': { stall: true },
      '/paper/config': { reply: { status: 204, body_text: '' } },
      '/paper/trades': { reply: { status: 200, body_text: '', content_type: 'application/json' } },
    }),
  );

  const cases = [
    ['a 502 page gives its first 160 characters', '/paper', (api) => api.status(), `HTTP 502 — ${html.slice(0, 160)}`],
    ['an empty 500 gives the status text', '/live', (api) => api.status(), 'HTTP 500 — Internal Server Error'],
  ];
  for (const [label, prefix, call, message] of cases) {
    it(label, async () => {
      const r = await attempt(front.url + prefix, call);
      assert.equal(r.error.message, message);
    });
  }

  it('a body that stalls after its head times out', async () => {
    const r = await withModule(page, 'js/api.js', (m, base, token) =>
      new m.Api(base, token).request('/config', { timeout: 1500 }).then(() => 'answered', (e) => `${e.status} ${e.message}`),
    `${front.url}/live`, bots.token);
    assert.equal(r, '0 Request timed out');
    const stalled = await eventually(async () => {
      const last = (await front.requests()).filter((q) => q.path === '/live/config').at(-1);
      return last && last.ended !== 0 ? last : null;
    }, { what: 'the front to see the client go' });
    assert.deepEqual([stalled.status, stalled.outcome], [200, 'client closed']);
  });

  it('204 and an empty body resolve to null', async () => {
    const r = await withModule(page, 'js/api.js', async (m, base, token) => {
      const api = new m.Api(base, token);
      return [await api.config(), await api.trades()];
    }, `${front.url}/paper`, bots.token);
    assert.deepEqual(r, [null, null]);
  });

  it('sends the token always, a content type only with a body, and the close id as one segment', async () => {
    await front.reset();
    await front.rules({ '*': { reply: { status: 200, body: {} } } });
    await withModule(page, 'js/api.js', async (m, base, token) => {
      const api = new m.Api(base, token);
      await api.status();
      await api.pause();
      await api.patchConfig({ tp_pct: 0.05 });
      await api.closePosition('KXNBA/GAME#1');
      await api.deposit(12.5);
    }, `${front.url}/paper`, bots.token);
    const seen = (await front.requests()).map((r) => [r.method, r.path, r.query, r.headers.authorization, r.headers['content-type'] ?? null]);
    const auth = `Bearer ${bots.token}`;
    assert.deepEqual(seen, [
      ['GET', '/paper/status', '', auth, null],
      ['POST', '/paper/pause', '', auth, null],
      ['PATCH', '/paper/config', '', auth, 'application/json'],
      ['POST', '/paper/positions/KXNBA%2FGAME%231/close', '', auth, null],
      ['POST', '/paper/paper/deposit', 'amount=12.5', auth, null],
    ]);
  });
});
