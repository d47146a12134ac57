// Three line thicknesses around the picture's own stroke width w; the middle
// one is w itself. Text and step markers grow with the chosen one.
export const THICKNESSES = [
  { id: 'thin', label: 'Thin', factor: 0.5 },
  { id: 'medium', label: 'Medium', factor: 1 },
  { id: 'thick', label: 'Thick', factor: 2 },
];

export function thicknessWidth(id, strokeWidthPx) {
  const { factor } = THICKNESSES.find((each) => each.id === id);
  return Math.max(1, factor * strokeWidthPx);
}
