// The engine both benchmarks read: a simulation engine that has traded,
// 500 closed trades and 20 open positions, with a front before it and the
// page's folder on a static server.

import { engineFolders, seedState, seedTrades, startEngine } from '../../tests/webui/support/engines.js';
import { startFakeExchange } from '../../tests/webui/support/fakes.js';
import { startStandInFront } from '../../tests/webui/support/route_stand_ins.js';
import { startStaticServer } from '../../tests/webui/support/static_server.js';

export const BALANCE = 1234.56;

function trades(count) {
  const now = Date.now() / 1000;
  return Array.from({ length: count }, (_, i) => ({
    marketId: `KXNBAGAME-26MAR${String(10 + (i % 18)).padStart(2, '0')}LAL${i}BOS-LAL`,
    question: `Los Angeles Lakers vs Boston Celtics Winner? — game ${i}`,
    side: i % 3 ? 'YES' : 'NO',
    reason: ['TP', 'SL', 'SETTLE_WIN', 'AGE'][i % 4],
    pnl: Number(((((i * 37) % 23) - 10) / 4).toFixed(2)),
    closedTs: now - (count - i) * 600,
  }));
}

function positions(count) {
  return Array.from({ length: count }, (_, i) => ({
    marketId: `KXNHLGAME-26MAR14B${i}NYR-B${i}`,
    question: `Will Boston win the Boston Bruins vs New York Rangers game ${i}?`,
    entryPrice: 0.4 + (i % 10) / 50,
  }));
}

export async function startSeededBot() {
  const exchange = await startFakeExchange();
  const { home, dataDir } = engineFolders();
  seedState(dataDir, 'sim', { balance: BALANCE, positions: positions(20) });
  seedTrades(dataDir, 'sim', trades(500));
  const engine = await startEngine({ mode: 'sim', home, dataDir, exchange, pickStrategy: false });
  const front = await startStandInFront(engine);
  const site = await startStaticServer();
  return {
    engine,
    front,
    site,
    async stop() {
      await site.close();
      await front.stop();
      await engine.stop();
      await exchange.stop();
    },
  };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
