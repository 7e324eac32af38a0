// The Dashboard view. Its figures, curve and tables come with the view
// itself; until then the container keeps its place holder.

export function renderDashboard(container) {}
