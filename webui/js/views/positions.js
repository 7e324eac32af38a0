// The Positions and Trades views. Their tables come with the views
// themselves; until then the containers keep their place holders.

export function renderPositions(container) {}

export function renderTrades(container) {}
