// The equity window: which closed trades the figures and the curve cover,
// their statistics and the curve's points. Times are Unix seconds.

export const EQUITY_RANGES = Object.freeze(['all', '1d', '3d', '1w', 'reset']);

const RANGE_SECONDS = { '1d': 86400, '3d': 259200, '1w': 604800 };

// The earliest close time in the window, or null for no limit.
// `liveHistorySeconds` is the uptime of a live engine that trades for real
// (its history starts at its last start), else 0.
export function equityCutoff({ range, resetDate, liveHistorySeconds, now }) {
  if (RANGE_SECONDS[range] !== undefined) return now - RANGE_SECONDS[range];
  if (range === 'reset') return typeof resetDate === 'number' ? resetDate : null;
  if (liveHistorySeconds) return now - liveHistorySeconds;
  return null;
}

function closeTime(trade) {
  return trade && typeof trade.closed_ts === 'number' && Number.isFinite(trade.closed_ts)
    ? trade.closed_ts
    : null;
}

function pnlOf(item, key) {
  const v = item ? Number(item[key]) : 0;
  return Number.isFinite(v) ? v : 0;
}

// The trades with a close time at or after the cut-off, oldest first.
export function windowTrades(trades, cutoff) {
  return (Array.isArray(trades) ? trades : [])
    .filter((t) => closeTime(t) !== null && (cutoff === null || closeTime(t) >= cutoff))
    .sort((a, b) => closeTime(a) - closeTime(b));
}

export function tradeStats(windowed) {
  let wins = 0;
  let losses = 0;
  let realized = 0;
  for (const t of windowed) {
    const pnl = pnlOf(t, 'pnl');
    if (pnl > 0) wins += 1;
    else if (pnl < 0) losses += 1;
    realized += pnl;
  }
  const count = windowed.length;
  return {
    count,
    wins,
    losses,
    realized,
    winRate: wins + losses > 0 ? wins / (wins + losses) : 0,
    perTrade: count > 0 ? realized / count : 0,
  };
}

// Points {t, v, live} of the cumulative realised profit, plus a live end
// point carrying the open positions' unrealised profit.
export function equityPoints(windowed, cutoff, positions, now) {
  if (windowed.length === 0) return [];
  const points = [{ t: cutoff !== null ? cutoff : closeTime(windowed[0]), v: 0, live: false }];
  let sum = 0;
  for (const t of windowed) {
    sum += pnlOf(t, 'pnl');
    points.push({ t: closeTime(t), v: sum, live: false });
  }
  const open = Array.isArray(positions) ? positions : [];
  if (open.length > 0) {
    const unrealized = open.reduce((acc, p) => acc + pnlOf(p, 'unrealized_pnl'), 0);
    points.push({ t: now, v: sum + unrealized, live: true });
  }
  return points;
}
