// The handles of a selected step, in picture pixels. Rectangles (box, ellipse,
// blur, trim) and free strokes (pen, highlighter, through their bounding box)
// have eight; text has the four corners of its box, which scale its size;
// an arrow its two ends. Step markers and the watermark only move.
import { shapeBounds } from './shape-bounds.js';

const EIGHT = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const CORNERS = ['nw', 'ne', 'se', 'sw'];

export function handlePoint(rect, name) {
  const x = name.includes('w') ? rect.x : name.includes('e') ? rect.x + rect.width : rect.x + rect.width / 2;
  const y = name.includes('n') ? rect.y : name.includes('s') ? rect.y + rect.height : rect.y + rect.height / 2;
  return { x, y };
}

const around = (rect, names) => names.map((name) => ({ name, ...handlePoint(rect, name) }));

export function rectHandles(rect) {
  return around(rect, EIGHT);
}

export function shapeHandles(shape, measure) {
  switch (shape.kind) {
    case 'arrow':
      return [{ name: 'from', ...shape.from }, { name: 'to', ...shape.to }];
    case 'box':
    case 'ellipse':
    case 'blur':
    case 'pen':
    case 'marker':
      return around(shapeBounds(shape, measure), EIGHT);
    case 'text':
      return around(shapeBounds(shape, measure), CORNERS);
    default:
      return [];
  }
}

// The handle within `reach` of p, the nearest when several are.
export function handleAt(handles, p, reach) {
  let found = null;
  let nearest = Infinity;
  for (const handle of handles) {
    const distance = Math.hypot(p.x - handle.x, p.y - handle.y);
    if (distance <= reach && distance < nearest) {
      found = handle.name;
      nearest = distance;
    }
  }
  return found;
}

// A press on a trim: a handle within reach, or else the nearest edge within
// reach of the border; null when the press is neither.
export function trimHandleAt(rect, p, reach) {
  const handle = handleAt(rectHandles(rect), p, reach);
  if (handle !== null) return handle;
  const edges = [
    ['w', Math.abs(p.x - rect.x)],
    ['e', Math.abs(rect.x + rect.width - p.x)],
    ['n', Math.abs(p.y - rect.y)],
    ['s', Math.abs(rect.y + rect.height - p.y)],
  ].filter(([, distance]) => distance <= reach);
  if (edges.length === 0) return null;
  return edges.reduce((best, each) => (each[1] < best[1] ? each : best))[0];
}
