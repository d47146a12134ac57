// Rectangles are { x, y, width, height } in picture pixels.

export function fullArea(width, height) {
  return { x: 0, y: 0, width, height };
}

function clamp(value, low, high) {
  return Math.min(Math.max(value, low), high);
}

// The whole-pixel rectangle spanned by two points inside `bounds`, or null when
// it is too thin to mean anything (a click, or a slip of the hand).
export function normalisedRect(a, b, bounds) {
  const right = bounds.x + bounds.width;
  const bottom = bounds.y + bounds.height;
  const ax = clamp(a.x, bounds.x, right);
  const bx = clamp(b.x, bounds.x, right);
  const ay = clamp(a.y, bounds.y, bottom);
  const by = clamp(b.y, bounds.y, bottom);
  const left = Math.round(Math.min(ax, bx));
  const top = Math.round(Math.min(ay, by));
  const width = Math.round(Math.max(ax, bx)) - left;
  const height = Math.round(Math.max(ay, by)) - top;
  if (width < 4 || height < 4) return null;
  return { x: left, y: top, width, height };
}
