// The Logs view: it renders itself on entry and polls on its own. Until the
// view is built it has nothing to poll.

export function renderLogs(container) {}

export function stopLogs() {}
