// Real engines as the desktop starts them: the same arguments, a temporary
// HOME, every outside address on a fake or a dead port, output in
// paper-bot.log / bot.log, and files seeded beforehand.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { PROGRAMS, WEBUI_DIR, requireProgram } from './paths.js';
import { Child, waitFor } from './processes.js';
import { tempDir } from './temp.js';

export const DEAD_ADDRESS = 'http://127.0.0.1:9';

// The per-mode files of the data directory.
export const MODE_FILES = Object.freeze({
  sim: {
    db: 'veltrix_paper_signals.db',
    state: 'veltrix_paper_state.json',
    log: 'paper-bot.log',
    runtime: 'runtime_paper.json',
    marker: '.veltrix_paper_pick_strategy',
  },
  live: {
    db: 'veltrix_signals.db',
    state: 'veltrix_state.json',
    log: 'bot.log',
    runtime: 'runtime.json',
    marker: '.veltrix_pick_strategy',
  },
});

// The variables the desktop removes before it starts an engine.
const REMOVED_VARIABLES = [
  'KALSHI_API_KEY_ID',
  'KALSHI_PRIVATE_KEY_PATH',
  'KALSHI_PRIVATE_KEY',
  'QUORVANE_ALLOW_ENV_CREDENTIALS',
  'VELTRIX_API_TOKEN',
];

// A data directory and a HOME for one pair of engines.
export function engineFolders() {
  const root = tempDir('engines');
  const home = path.join(root, 'home');
  const dataDir = path.join(home, 'Library', 'Application Support', 'Quorvane');
  mkdirSync(dataDir, { recursive: true });
  return { home, dataDir };
}

// The environment of an engine: outside services on the fakes given, the
// rest on a dead port.
export function engineEnv({ home, exchange, espn }) {
  const env = { ...process.env };
  for (const name of REMOVED_VARIABLES) delete env[name];
  return {
    ...env,
    HOME: home,
    QUORVANE_KALSHI_HOST: exchange ? exchange.baseUrl : DEAD_ADDRESS,
    QUORVANE_ESPN_HOST: espn ? espn.baseUrl : DEAD_ADDRESS,
    QUORVANE_SOFASCORE_API_HOST: DEAD_ADDRESS,
    QUORVANE_SOFASCORE_WEB_HOST: DEAD_ADDRESS,
    QUORVANE_GAMMA_HOST: DEAD_ADDRESS,
    QUORVANE_CLOB_HOST: DEAD_ADDRESS,
    QUORVANE_PUSHOVER_URL: DEAD_ADDRESS,
    QUORVANE_WEBUI_DIR: WEBUI_DIR,
  };
}

// The desktop's spawn arguments for one mode.
export function desktopArgs(mode, dataDir, { supervisorPid = process.pid, balance } = {}) {
  const files = MODE_FILES[mode];
  const args = [
    '--platform', 'kalshi', '--sports-mode', '--api-port', '0', '--data-dir', dataDir,
    '--db', files.db, '--state', files.state, '--start-paused',
    '--supervisor-pid', String(supervisorPid), '--disable-harvest',
  ];
  if (mode === 'sim') {
    args.push('--dry-run');
    if (balance !== undefined) args.push('--balance', String(balance));
  }
  return args;
}

// ---- seeding ----

// An open position row of the state file; the side as the engine writes it ("YES", "NO").
export function positionRow({ marketId, side = 'YES', entryPrice = 0.5, shares = 10, entryTime, question, signalId }) {
  return {
    ...(signalId ? { signal_id: signalId } : {}),
    market_id: marketId,
    question: question ?? `Will ${marketId} win?`,
    token_id: marketId,
    side: String(side).toUpperCase(),
    entry_price: entryPrice,
    fair_price: entryPrice + 0.05,
    shares,
    cost: entryPrice * shares,
    entry_fee: 0,
    entry_time: entryTime ?? Date.now() / 1000 - 600,
    source: 'sports_live',
  };
}

// Writes the mode's state file (a simulation engine restores its ledger from it).
export function seedState(dataDir, mode, { balance = 100, bank = 0, wins = 0, losses = 0, positions = [] } = {}) {
  const now = Date.now() / 1000;
  const state = {
    schema_version: 1,
    timestamp: now,
    running: false,
    paused: true,
    dry_run: mode === 'sim',
    started_at: now - 3600,
    balance,
    bank,
    harvests: 0,
    total_trades: wins + losses,
    wins,
    losses,
    realized_pnl: 0,
    open_positions: positions.map(positionRow),
  };
  writeFileSync(path.join(dataDir, MODE_FILES[mode].state), JSON.stringify(state, null, 2));
}

const SIGNAL_SCHEMA = `
CREATE TABLE IF NOT EXISTS signals (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts_utc REAL NOT NULL, market_id TEXT NOT NULL,
  question TEXT NOT NULL, side TEXT NOT NULL, source TEXT NOT NULL, confidence TEXT NOT NULL,
  entry_price REAL NOT NULL, fair_price REAL NOT NULL, edge REAL NOT NULL, raw_edge REAL NOT NULL,
  score REAL NOT NULL, kelly_fraction REAL NOT NULL, rationale TEXT,
  entered INTEGER NOT NULL DEFAULT 0, entered_size REAL DEFAULT 0, dry_run INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS fills (
  id INTEGER PRIMARY KEY AUTOINCREMENT, signal_id INTEGER REFERENCES signals(id),
  opened_ts REAL NOT NULL, closed_ts REAL, close_reason TEXT, close_price REAL, pnl REAL, pnl_pct REAL);
CREATE TABLE IF NOT EXISTS equity_snapshots (
  ts REAL PRIMARY KEY, balance REAL NOT NULL, bank REAL NOT NULL, position_cost REAL NOT NULL,
  grand_total REAL NOT NULL, open_positions INTEGER NOT NULL, realized_pnl REAL NOT NULL,
  wins INTEGER NOT NULL, losses INTEGER NOT NULL);
`;

function sqlText(value) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'NULL';
  return `'${String(value).replaceAll("'", "''")}'`;
}

// Adds closed trades (a signal row and its closed fill each) to the mode's
// signal database. trades: [{marketId, pnl, closedTs, side, entryPrice, closePrice, reason}].
export function seedTrades(dataDir, mode, trades) {
  const dryRun = mode === 'sim' ? 1 : 0;
  const statements = [SIGNAL_SCHEMA, 'BEGIN;'];
  for (const t of trades) {
    const entry = t.entryPrice ?? 0.5;
    const closedTs = t.closedTs ?? Date.now() / 1000 - 60;
    const openedTs = t.openedTs ?? closedTs - 1800;
    const pnl = t.pnl ?? 0;
    const values = [
      openedTs, t.marketId, t.question ?? `Will ${t.marketId} win?`, t.side ?? 'yes', 'sports_live',
      'medium', entry, entry + 0.05, 0.05, 0.06, 1, 0.1, 'seeded', 1, 5, dryRun,
    ];
    statements.push(
      'INSERT INTO signals (ts_utc, market_id, question, side, source, confidence, entry_price, ' +
        'fair_price, edge, raw_edge, score, kelly_fraction, rationale, entered, entered_size, dry_run) ' +
        `VALUES (${values.map(sqlText).join(', ')});`,
      'INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, close_price, pnl, pnl_pct) ' +
        `VALUES (last_insert_rowid(), ${[openedTs, closedTs, t.reason ?? 'TP', t.closePrice ?? entry + 0.02, pnl, pnl / 5]
          .map(sqlText)
          .join(', ')});`,
    );
  }
  statements.push('COMMIT;');
  execFileSync('sqlite3', [path.join(dataDir, MODE_FILES[mode].db)], { input: statements.join('\n') });
}

// Open positions as the engine records an entry: a signal row (entered) and
// an open fill each in the signal database, and the ledger rows, carrying
// their signal ids, in the state file. positions: as seedState's; the other
// options are seedState's too.
export function seedPositions(dataDir, mode, { positions = [], ...ledger } = {}) {
  const dryRun = mode === 'sim' ? 1 : 0;
  const now = Date.now() / 1000;
  const statements = [SIGNAL_SCHEMA, 'BEGIN;'];
  const rows = positions.map((p) => ({ ...p, entryTime: p.entryTime ?? now - 600 }));
  for (const p of rows) {
    const row = positionRow(p);
    const values = [
      row.entry_time, row.market_id, row.question, String(row.side).toUpperCase(), row.source, 'medium',
      row.entry_price, row.fair_price, 0.05, 0.06, 1, 0.1, 'seeded', 1, row.cost, dryRun,
    ];
    statements.push(
      'INSERT INTO signals (ts_utc, market_id, question, side, source, confidence, entry_price, ' +
        'fair_price, edge, raw_edge, score, kelly_fraction, rationale, entered, entered_size, dry_run) ' +
        `VALUES (${values.map(sqlText).join(', ')});`,
      'SELECT last_insert_rowid();',
      `INSERT INTO fills (signal_id, opened_ts) VALUES (last_insert_rowid(), ${sqlText(row.entry_time)});`,
    );
  }
  statements.push('COMMIT;');
  const out = execFileSync('sqlite3', [path.join(dataDir, MODE_FILES[mode].db)], {
    input: statements.join('\n'),
    encoding: 'utf8',
  });
  const ids = out.split('\n').filter(Boolean).map(Number);
  seedState(dataDir, mode, { ...ledger, positions: rows.map((p, i) => ({ ...p, signalId: ids[i] })) });
  return ids;
}

// ---- engines ----

export class Engine {
  constructor({ mode, home, dataDir, child }) {
    Object.assign(this, { mode, home, dataDir, child });
  }

  get logPath() {
    return path.join(this.dataDir, MODE_FILES[this.mode].log);
  }

  log() {
    return this.child.log();
  }

  stop() {
    return this.child.stop();
  }

  // One request to the control interface with the token; resolves to the reply.
  request(route, { method = 'GET', body } = {}) {
    return fetch(this.url + route, {
      method,
      headers: {
        Authorization: `Bearer ${this.token}`,
        ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }
}

// The per-install token that the engines of `home` share.
export function readToken(home) {
  return readFileSync(path.join(home, '.quorvane', 'api_token'), 'utf8').trim();
}

// Starts one engine ("sim" or "live") as the desktop does and waits for its
// port. Seed its files first (seedState, seedTrades) when the test needs them.
// `env` adds variables after the desktop's (a test key, for instance);
// `logFile` sends the output elsewhere (the engine then has no log file).
export async function startEngine({ mode, home, dataDir, exchange, espn, balance, pickStrategy = true, env = {}, logFile }) {
  const files = MODE_FILES[mode];
  if (pickStrategy) writeFileSync(path.join(dataDir, files.marker), '');
  const runtime = path.join(dataDir, files.runtime);
  const child = new Child(requireProgram(PROGRAMS.engine), desktopArgs(mode, dataDir, { balance }), {
    env: { ...engineEnv({ home, exchange, espn }), ...env },
    logFile: logFile ?? path.join(dataDir, files.log),
  });
  const engine = new Engine({ mode, home, dataDir, child });
  engine.port = await waitFor(
    () => {
      if (child.exited) throw new Error(`the ${mode} engine exited:\n${child.log()}`);
      if (!existsSync(runtime)) return null;
      try {
        return JSON.parse(readFileSync(runtime, 'utf8')).port || null;
      } catch {
        return null; // being replaced
      }
    },
    { timeout: 30000, what: `the ${mode} engine's runtime file` },
  );
  engine.url = `http://127.0.0.1:${engine.port}`;
  engine.token = readToken(home);
  return engine;
}

// A simulation engine and a live engine in one HOME and data directory.
export async function startEnginePair({ exchange, espn, seed } = {}) {
  const { home, dataDir } = engineFolders();
  if (seed) seed(dataDir);
  const sim = await startEngine({ mode: 'sim', home, dataDir, exchange, espn });
  const live = await startEngine({ mode: 'live', home, dataDir, exchange, espn });
  return { home, dataDir, sim, live, token: sim.token };
}
