// The Diagnosis view. Its checks come with the view itself; until then the
// container keeps its place holder.

export function renderDiagnosis(container) {}
