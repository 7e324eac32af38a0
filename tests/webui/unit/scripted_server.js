// A loopback HTTP server for unit tests: each request is answered by the
// handler the test sets for its path, and logged.

import http from 'node:http';

export async function scriptedServer() {
  const routes = new Map();
  const log = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const entry = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body };
      log.push(entry);
      const handler = routes.get(url.pathname) ?? routes.get('*');
      if (!handler) {
        res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"detail":"Not Found"}');
        return;
      }
      handler(req, res, entry);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    log,
    on(path, handler) {
      routes.set(path, handler);
    },
    json(path, value, status = 200) {
      routes.set(path, (req, res) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(value)));
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
