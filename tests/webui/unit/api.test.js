// The engine client: headers, replies, the detail rules of a refusal, the
// transport's failures and the time-out over the whole reply.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Api, ApiError } from '../../../webui/js/api.js';
import { deadPort } from '../support/ports.js';
import { scriptedServer } from './scripted_server.js';

let server;
before(async () => {
  server = await scriptedServer();
});
after(() => server.close());

function answer(status, body, { reason, type = 'application/json' } = {}) {
  return (req, res) => {
    if (reason === '') {
      // A status line without its text, which Node's own writer never sends.
      req.socket.end(`HTTP/1.1 ${status} \r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
      return;
    }
    if (reason !== undefined) res.statusMessage = reason;
    res.writeHead(status, type ? { 'Content-Type': type } : {});
    res.end(body);
  };
}

async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('the request succeeded');
}

describe('a refused request', () => {
  const html = `<html><head><title>502 Bad Gateway</title></head><body>${'x'.repeat(300)}</body></html>`;
  const cases = [
    // [label, status, body, reason, message]
    ['a string detail', 400, '{"detail":"tp_pct=1.0 out of range [0.005, 0.5]"}', undefined,
      'HTTP 400 — tp_pct=1.0 out of range [0.005, 0.5]'],
    ['a list detail', 422, '{"detail":[{"loc":["query","limit"],"msg":"too small"}]}', undefined,
      'HTTP 422 — [{"loc":["query","limit"],"msg":"too small"}]'],
    ['an object detail', 409, '{"detail":{"why":"busy"}}', undefined, 'HTTP 409 — {"why":"busy"}'],
    ['no detail key', 400, '{"error":"bad"}', undefined, 'HTTP 400 — {"error":"bad"}'],
    ['a null detail', 400, '{"detail":null,"x":1}', undefined, 'HTTP 400 — {"detail":null,"x":1}'],
    ['a JSON text that is no object', 400, '"oops"', undefined, 'HTTP 400 — "oops"'],
    ['an HTML body', 502, html, undefined, `HTTP 502 — ${html.slice(0, 160)}`],
    ['an empty body', 500, '', undefined, 'HTTP 500 — Internal Server Error'],
    ['an empty body and no status text', 500, '', '', 'HTTP 500 — Request failed'],
  ];
  for (const [label, status, body, reason, message] of cases) {
    it(`with ${label}`, async () => {
      server.on('/refused', answer(status, body, { reason }));
      const e = await failure(new Api(server.url, 't').request('/refused'));
      assert.ok(e instanceof ApiError);
      assert.equal(e.message, message);
      assert.equal(e.status, status);
    });
  }

  it('cuts a long text body at 160 characters, not code units', async () => {
    const text = '€'.repeat(10) + '😀'.repeat(200);
    server.on('/refused', answer(503, text, { type: 'text/plain' }));
    const e = await failure(new Api(server.url).request('/refused'));
    assert.equal(e.detail, Array.from(text).slice(0, 160).join(''));
  });
});

describe('a reply', () => {
  it('resolves 204 and an empty body to null, anything else to its JSON value', async () => {
    server.on('/none', answer(204, ''));
    server.on('/empty', answer(200, ''));
    server.json('/value', { balance: 12.5 });
    const api = new Api(server.url, 't');
    assert.equal(await api.request('/none'), null);
    assert.equal(await api.request('/empty'), null);
    assert.deepEqual(await api.request('/value'), { balance: 12.5 });
  });

  it('fails with the parser\'s own error for a body that is not JSON', async () => {
    server.on('/html', answer(200, '<html>', { type: 'text/html' }));
    const e = await failure(new Api(server.url).request('/html'));
    assert.ok(e instanceof SyntaxError);
  });
});

describe('requests', () => {
  it('always send the token, and a content type only with a body', async () => {
    server.on('*', answer(200, '{}'));
    const api = new Api(server.url, 'tok en');
    server.log.length = 0;
    await api.status();
    await api.pause();
    await api.patchConfig({ tp_pct: 0.05 });
    const [get, post, patch] = server.log;
    assert.equal(get.headers.authorization, 'Bearer tok en');
    assert.equal(get.headers['content-type'], undefined);
    assert.equal(post.headers.authorization, 'Bearer tok en');
    assert.equal(post.headers['content-type'], undefined);
    assert.equal(patch.method, 'PATCH');
    assert.equal(patch.headers['content-type'], 'application/json');
    assert.equal(patch.body, '{"tp_pct":0.05}');
  });

  it('name each operation\'s method, path and query', async () => {
    server.on('*', answer(200, 'null'));
    const api = new Api(server.url, 't');
    server.log.length = 0;
    await api.config();
    await api.positions();
    await api.trades();
    await api.trades(5);
    await api.logs();
    await api.resume();
    await api.closeAll();
    await api.closePosition('KX/NBA#1 ?');
    await api.deposit(50);
    await api.deposit(0.0000001);
    assert.deepEqual(
      server.log.map((r) => `${r.method} ${r.path}${r.query}`),
      [
        'GET /config', 'GET /positions', 'GET /trades?limit=500', 'GET /trades?limit=5', 'GET /logs?lines=400',
        'POST /resume', 'POST /positions/close-all', 'POST /positions/KX%2FNBA%231%20%3F/close',
        'POST /paper/deposit?amount=50', 'POST /paper/deposit?amount=0.0000001',
      ],
    );
  });
});

describe('no reply', () => {
  it('is "Cannot reach bot" with status 0 when nothing listens', async () => {
    const e = await failure(new Api(`http://127.0.0.1:${await deadPort()}`).status());
    assert.deepEqual([e.status, e.message], [0, 'Cannot reach bot']);
  });

  it('is "Request timed out" when the head does not come in time', async () => {
    server.on('/slow', () => {}); // never answers
    const e = await failure(new Api(server.url).request('/slow', { timeout: 200 }));
    assert.deepEqual([e.status, e.message], [0, 'Request timed out']);
  });

  it('is "Request timed out" when the body stalls after the head', async () => {
    server.on('/stall', (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' });
      res.write('{"a":');
    });
    const e = await failure(new Api(server.url).request('/stall', { timeout: 300 }));
    assert.deepEqual([e.status, e.message], [0, 'Request timed out']);
  });

  it('keeps the status text of a refusal whose body stalls', async () => {
    server.on('/stall', (req, res) => {
      res.writeHead(502, { 'Content-Type': 'text/html', 'Content-Length': '100' });
      res.write('<html>');
    });
    const e = await failure(new Api(server.url).request('/stall', { timeout: 300 }));
    assert.equal(e.message, 'HTTP 502 — Bad Gateway');
  });

  it('is "Request cancelled" when the caller aborts', async () => {
    server.on('/slow', () => {}); // never answers
    const abort = new AbortController();
    const pending = new Api(server.url).request('/slow', { signal: abort.signal });
    abort.abort();
    const e = await failure(pending);
    assert.deepEqual([e.status, e.message], [0, 'Request cancelled']);
  });
});
