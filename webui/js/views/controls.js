// The Controls view. Its settings groups and draft come with the view
// itself; until then the container keeps its place holder.

export function renderControls(container) {}

export function resetControlsDraft() {}
