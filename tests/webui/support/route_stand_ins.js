// Stand-ins for engine routes that an engine build may not serve yet (it
// answers them 501): GET /trades, GET /positions, GET /logs,
// POST /positions/{id}/close, POST /positions/close-all, POST /paper/deposit
// and GET, POST, DELETE /credentials. This module (with
// credentials_stand_in.js for the last three) is the only place that knows
// about them.
//
// `startStandInFront(engine)` puts a loopback front before one engine. It
// passes every request through; only when the engine answers 501 on one of
// those routes does it answer instead, as the engine's routes do and from
// the engine's own files (the signal database for /trades, the state file
// for /positions, the log file for /logs). The closes sell a simulation's
// positions at their entry price, as a paper engine does, and close their
// fill rows in the signal database (their state-file rows need a
// `signal_id`, see seedPositions). Once the engine serves a route its
// replies pass unchanged, so tests written against the front test the real
// routes.
//
//   const front = await startStandInFront(bots.sim);   // or {port, dataDir, mode, token, home}
//   startStandInFront(bots.live, {kalshiHost});         // where /credentials verifies a key
//   front.url; front.port; front.stoodIn;               // routes answered here so far
//   front.requests();                                   // [{method, path, query, body}] so far
//   const release = front.hold('PATCH /config');        // held until release()
//   front.waiting('PATCH /config');                     // requests held there now
//   await front.stop();
//
// `StandInPorts` maps the engine ports of a desktop command's reply
// (get_endpoints, start_engine, reset_simulation) to fronts, for pages that
// talk to engines the desktop's driver started.
//
// `readRouteStandIns(bots)` gives rules for the server's front (serverfront)
// that answer /trades and /positions with empty lists where an engine
// answers 501.

import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, readSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { credentialsStandIn } from './credentials_stand_in.js';
import { MODE_FILES } from './engines.js';

const round = (n, dp) => Number(Number(n).toFixed(dp));

function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

// The database's version: its files' sizes and change times.
function dbVersion(dbPath) {
  return ['', '-wal'].map((suffix) => {
    try {
      const st = statSync(dbPath + suffix);
      return `${st.size}:${st.mtimeMs}`;
    } catch {
      return '-';
    }
  }).join('|');
}

const tradeCache = new Map(); // db path -> {version, limit, rows}

// Closed trades as GET /trades serves them: newest close first. A read is
// kept until the database changes, so the stand-in costs little per poll.
function tradesFromDb(dbPath, limit) {
  if (!existsSync(dbPath)) return [];
  const version = dbVersion(dbPath);
  const cached = tradeCache.get(dbPath);
  if (cached && cached.version === version && cached.limit === limit) return cached.rows;
  const rows = queryTrades(dbPath, limit);
  tradeCache.set(dbPath, { version, limit, rows });
  return rows;
}

function queryTrades(dbPath, limit) {
  const sql =
    'SELECT s.id AS id, s.market_id, s.question, s.side, s.source, s.entry_price, s.fair_price, ' +
    'f.opened_ts, f.closed_ts, f.close_reason, f.close_price, f.pnl, f.pnl_pct ' +
    'FROM fills f JOIN signals s ON s.id = f.signal_id WHERE f.closed_ts IS NOT NULL ' +
    `ORDER BY f.closed_ts DESC LIMIT ${Math.max(1, Math.min(500, limit))};`;
  try {
    const out = execFileSync('sqlite3', ['-json', '-readonly', dbPath, sql], { encoding: 'utf8' }).trim();
    return out ? JSON.parse(out) : [];
  } catch (e) {
    if (/no such table/i.test(String(e.stderr ?? e.message))) return [];
    throw e;
  }
}

// Open positions as GET /positions serves them, from the state file's ledger.
function positionsFromState(statePath, closed) {
  const state = readJson(statePath);
  const rows = state && Array.isArray(state.open_positions) ? state.open_positions : [];
  const now = Date.now() / 1000;
  return rows
    .filter((p) => !closed.has(p.market_id))
    .map((p) => {
      const current = Number(p.current_price) > 0 ? Number(p.current_price) : Number(p.entry_price);
      const shares = Number(p.shares);
      return {
        market_id: p.market_id,
        question: p.question,
        side: String(p.side).toUpperCase(),
        entry_price: p.entry_price,
        fair_price: p.fair_price,
        shares,
        cost: round(p.cost, 4),
        current_price: round(current, 4),
        market_value: round(shares * current, 4),
        unrealized_pnl: round((current - Number(p.entry_price)) * shares, 4),
        price_age_seconds: null,
        entry_time: p.entry_time,
        age_seconds: round(now - Number(p.entry_time), 1),
        source: p.source,
      };
    });
}

// The log tail as GET /logs serves it: at most `lines` non-blank lines from
// the last min(lines × 400, 4,000,000) bytes, a cut first line dropped.
function logTail(logPath, lines) {
  const wanted = Math.max(1, Math.min(5000, lines));
  const absolute = path.resolve(logPath);
  let size;
  try {
    size = statSync(absolute).size;
  } catch {
    return { path: absolute, size: 0, lines: [], available: false };
  }
  const window = Math.min(wanted * 400, 4000000);
  const start = size > window ? size - window : 0;
  const fd = openSync(absolute, 'r');
  let bytes;
  try {
    const end = Math.max(size, statSync(absolute).size); // appended bytes are read too
    bytes = Buffer.alloc(end - start);
    const read = readSync(fd, bytes, 0, bytes.length, start);
    bytes = bytes.subarray(0, read);
  } finally {
    closeSync(fd);
  }
  if (start > 0) {
    const cut = bytes.indexOf(0x0a);
    bytes = cut < 0 ? Buffer.alloc(0) : bytes.subarray(cut + 1);
  }
  const kept = bytes.toString('utf8').split('\n').filter((line) => line.trim() !== '');
  return { path: absolute, size, lines: kept.slice(-wanted), available: true };
}

// The exchange's taker fee in dollars for `shares` at price p.
function takerFee(shares, p) {
  if (p <= 0 || p >= 1) return 0;
  const cents = Number((0.07 * shares * p * (1 - p) * 100).toFixed(6));
  return Math.ceil(cents) / 100;
}

function sqlValue(value) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'NULL';
  return `'${String(value).replaceAll("'", "''")}'`;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function forward(port, req, body, agent) {
  return new Promise((resolve, reject) => {
    const upstream = http.request(
      { host: '127.0.0.1', port, method: req.method, path: req.url, headers: { ...req.headers, host: `127.0.0.1:${port}` }, agent },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      },
    );
    upstream.on('error', reject);
    upstream.end(body);
  });
}

// A stand-in's refusal: its status and the engine's error form.
class Refusal {
  constructor(status, detail) {
    this.status = status;
    this.body = { detail };
  }
}

class StandInFront {
  constructor({ port, dataDir, mode, token, home = null, kalshiHost = null }) {
    this.engine = { port, dataDir, mode, token };
    this.credentials = home ? credentialsStandIn({ home, mode, kalshiHost, engineStatus: () => this.engineStatus() }) : null;
    this.files = {
      db: path.join(dataDir, MODE_FILES[mode].db),
      state: path.join(dataDir, MODE_FILES[mode].state),
      log: path.join(dataDir, MODE_FILES[mode].log),
    };
    this.closed = new Set(); // market ids sold by the stand-in close-all
    this.deposited = 0;
    this.stoodIn = new Set();
    this.log = [];
    this.holds = new Map(); // "METHOD /path" -> promise that ends the hold
    this.held = new Map(); // "METHOD /path" -> requests waiting on its hold now
    this.agent = new http.Agent({ keepAlive: true });
  }

  // Every request so far (preflights left out): method, path, query, body.
  requests() {
    return this.log.map((r) => ({ ...r }));
  }

  clearRequests() {
    this.log = [];
  }

  // How many requests to `route` ("METHOD /path") wait on its hold now.
  waiting(route) {
    return this.held.get(route) ?? 0;
  }

  // Holds requests to `route` ("METHOD /path") until the returned function is called.
  hold(route) {
    let release;
    this.holds.set(route, new Promise((resolve) => {
      release = resolve;
    }));
    return () => {
      this.holds.delete(route);
      release();
    };
  }

  async engineJson(route) {
    const reply = await fetch(`http://127.0.0.1:${this.engine.port}${route}`, {
      headers: { Authorization: `Bearer ${this.engine.token}` },
    });
    return reply.json();
  }

  async engineBalance() {
    return Number((await this.engineJson('/status')).balance) || 0;
  }

  // A manual close of a simulation position at its entry price: its fill
  // row closed in the signal database, the position left out of /positions.
  async closeAtEntry(position, reason) {
    const state = readJson(this.files.state);
    const row = (state?.open_positions ?? []).find((p) => p.market_id === position.market_id) ?? {};
    const price = Number(position.entry_price);
    const shares = Number(position.shares);
    let pnl = 0;
    if ((await this.engineJson('/config')).paper_realistic_fills !== false) {
      pnl -= takerFee(shares, Math.min(1, Math.max(0, price))) + (Number(row.entry_fee) || 0);
    }
    const pnlPct = position.cost ? pnl / position.cost : 0;
    const closedTs = Date.now() / 1000;
    if (row.signal_id) {
      const sql =
        `UPDATE fills SET closed_ts = ${sqlValue(closedTs)}, close_reason = ${sqlValue(reason)}, ` +
        `close_price = ${sqlValue(price)}, pnl = ${sqlValue(pnl)}, pnl_pct = ${sqlValue(pnlPct)} ` +
        `WHERE signal_id = ${sqlValue(Number(row.signal_id))} AND closed_ts IS NULL;`;
      execFileSync('sqlite3', [this.files.db, sql]);
    }
    this.closed.add(position.market_id);
    return {
      market_id: position.market_id, question: position.question, side: position.side, shares,
      entry_price: position.entry_price, close_price: round(price, 4), pnl: round(pnl, 4),
      pnl_pct: round(pnlPct, 4), reason,
    };
  }

  engineStatus() {
    return this.engineJson('/status');
  }

  // The stand-in reply for a route the engine answered 501 (a Refusal for a
  // refused request), or null.
  async standIn(method, url, body) {
    const route = `${method} ${url.pathname}`;
    if (url.pathname === '/credentials' && this.credentials) {
      const answer = await this.credentials.answer(method, body);
      return answer && answer.refused ? new Refusal(answer.status, answer.detail) : answer;
    }
    if (route === 'GET /trades') {
      const limit = Number(url.searchParams.get('limit') ?? 20);
      return tradesFromDb(this.files.db, Number.isFinite(limit) ? limit : 20);
    }
    if (route === 'GET /positions') return positionsFromState(this.files.state, this.closed);
    if (route === 'GET /logs') {
      const lines = Number(url.searchParams.get('lines') ?? 300);
      return logTail(this.files.log, Number.isFinite(lines) ? lines : 300);
    }
    const one = /^POST \/positions\/([^/]+)\/close$/.exec(route);
    if (one) {
      const id = decodeURIComponent(one[1]);
      const position = positionsFromState(this.files.state, this.closed).find((p) => p.market_id === id);
      if (!position) {
        return new Refusal(404, `No open position with id='${id}'.  Use one of: market_id, order_id, token_id.`);
      }
      return this.closeAtEntry(position, 'MANUAL_API');
    }
    if (route === 'POST /positions/close-all') {
      const closed = [];
      for (const p of positionsFromState(this.files.state, this.closed)) {
        closed.push(await this.closeAtEntry(p, 'MANUAL_API_ALL'));
      }
      return { closed_count: closed.length, failed_count: 0, closed, failed: [] };
    }
    if (route === 'POST /paper/deposit') {
      const amount = Number(url.searchParams.get('amount'));
      this.deposited += amount;
      const balance = (await this.engineBalance()) + this.deposited;
      return { deposited: round(amount, 2), balance: round(balance, 4), starting_balance: round(balance, 4) };
    }
    return null;
  }

  async handle(req, res) {
    const body = await readBody(req);
    const url = new URL(req.url, 'http://front');
    if (req.method !== 'OPTIONS') {
      const text = body.toString('utf8');
      let parsed;
      try {
        parsed = text ? JSON.parse(text) : null;
      } catch {
        parsed = text;
      }
      this.log.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body: parsed });
      const route = `${req.method} ${url.pathname}`;
      const held = this.holds.get(route);
      if (held) {
        this.held.set(route, this.waiting(route) + 1);
        await held;
        this.held.set(route, this.waiting(route) - 1);
      }
    }
    let reply;
    try {
      reply = await forward(this.engine.port, req, body, this.agent);
    } catch {
      res.destroy(); // the engine is gone: the page sees what it would see
      return;
    }
    if (reply.status === 501) {
      const value = await this.standIn(req.method, url, body);
      if (value !== null) {
        this.stoodIn.add(`${req.method} ${url.pathname}`);
        const refused = value instanceof Refusal;
        const text = JSON.stringify(refused ? value.body : value);
        res.writeHead(refused ? value.status : 200, {
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(text),
          'Access-Control-Allow-Origin': '*',
        });
        res.end(text);
        return;
      }
    }
    const headers = { ...reply.headers };
    delete headers['transfer-encoding'];
    headers['content-length'] = String(reply.body.length);
    res.writeHead(reply.status, headers);
    res.end(reply.body);
  }

  async listen() {
    this.server = http.createServer((req, res) => {
      this.handle(req, res).catch(() => res.destroy());
    });
    this.server.keepAliveTimeout = 5000;
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  stop() {
    this.agent.destroy();
    return new Promise((resolve) => {
      this.server.closeAllConnections();
      this.server.close(() => resolve());
    });
  }
}

// A front before `engine`: an Engine of engines.js, or {port, dataDir, mode,
// token, home}. With the engine's HOME it stands in for /credentials too,
// verifying keys against `options.kalshiHost` (the fake exchange's baseUrl).
export function startStandInFront(engine, options = {}) {
  const { port, dataDir, mode, token, home } = engine;
  return new StandInFront({ port, dataDir, mode, token, home, kalshiHost: options.kalshiHost ?? null }).listen();
}

// Maps the engine ports in desktop replies to fronts (one per engine port).
// The token and data directory come from the first get_endpoints reply.
export class StandInPorts {
  // options: {home, kalshiHost} for the /credentials stand-in (see startStandInFront).
  constructor(options = {}) {
    this.options = options;
    this.dataDir = null;
    this.token = null;
    this.fronts = new Map(); // engine port -> front
  }

  async frontFor(port, mode) {
    if (!this.fronts.has(port)) {
      const engine = { port, dataDir: this.dataDir, mode, token: this.token, home: this.options.home };
      this.fronts.set(port, await startStandInFront(engine, this.options));
    }
    return this.fronts.get(port);
  }

  // get_endpoints: {token, sim: {running, port, url}, live: {...}, ...}.
  async endpoints(reply) {
    if (!reply || typeof reply !== 'object') return reply;
    if (reply.token) this.token = reply.token;
    if (reply.data_dir) this.dataDir = reply.data_dir;
    const out = { ...reply };
    for (const mode of ['sim', 'live']) {
      const e = reply[mode];
      if (e && typeof e.port === 'number' && e.port > 0) {
        const front = await this.frontFor(e.port, mode);
        out[mode] = { ...e, port: front.port, url: front.url };
      }
    }
    return out;
  }

  // start_engine, reset_simulation: a port (0 or null passes unchanged).
  async port(value, mode) {
    return typeof value === 'number' && value > 0 ? (await this.frontFor(value, mode)).port : value;
  }

  async stop() {
    await Promise.all([...this.fronts.values()].map((f) => f.stop()));
  }
}

// Front rules that answer /trades and /positions with empty lists for each
// engine of `bots` that does not serve them yet (501), so that the store
// can connect through the front; {} once the engines serve them.
export async function readRouteStandIns(bots) {
  const rules = {};
  for (const [prefix, engine] of [['/live', bots.live], ['/paper', bots.sim]]) {
    for (const route of ['/trades', '/positions']) {
      const reply = await engine.request(`${route}${route === '/trades' ? '?limit=1' : ''}`);
      if (reply.status === 501) rules[prefix + route] = { reply: { status: 200, body: [] } };
    }
  }
  return rules;
}
