// The rectangle a shape occupies, for its selection outline and its handles.
// Text needs its width measured on a canvas, which the caller passes in as
// measure(shape) → width in picture pixels.

export function spanRect(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export function pointsBounds(points) {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

export function numberRadius(shape) {
  return 3 * shape.width;
}

export function textRect(shape, measure) {
  return { x: shape.at.x, y: shape.at.y, width: measure(shape), height: shape.size };
}

export function shapeBounds(shape, measure) {
  switch (shape.kind) {
    case 'arrow':
    case 'box':
    case 'ellipse':
    case 'blur':
      return spanRect(shape.from, shape.to);
    case 'pen':
    case 'marker':
      return pointsBounds(shape.points);
    case 'text':
      return textRect(shape, measure);
    case 'number': {
      const r = numberRadius(shape);
      return { x: shape.at.x - r, y: shape.at.y - r, width: 2 * r, height: 2 * r };
    }
    default:
      return null;
  }
}
