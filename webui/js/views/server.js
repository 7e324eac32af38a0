// The "Run on a server" view: it renders itself on entry. Until the view is
// built the container keeps its place holder.

export function renderServer(container) {}
