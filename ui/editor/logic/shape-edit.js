// Edits of a shape: each makes a new shape from the one the gesture started
// with, so a drag never piles up rounding from move to move.
import { shapeBounds } from './shape-bounds.js';

const shift = (p, dx, dy) => ({ x: p.x + dx, y: p.y + dy });

export function moveShape(shape, dx, dy) {
  switch (shape.kind) {
    case 'pen':
    case 'marker':
      return { ...shape, points: shape.points.map((p) => shift(p, dx, dy)) };
    case 'text':
    case 'number':
      return { ...shape, at: shift(shape.at, dx, dy) };
    default:
      return { ...shape, from: shift(shape.from, dx, dy), to: shift(shape.to, dx, dy) };
  }
}

// The rectangle after its handle `name` is dragged to p: the opposite side or
// corner stays. With keepRatio the rectangle keeps its proportions, a corner
// following the pointer's larger pull, an edge growing the other side about
// its middle. Dragging past the opposite side turns it over.
export function resizeRect(rect, name, p, keepRatio) {
  let left = rect.x;
  let top = rect.y;
  let right = rect.x + rect.width;
  let bottom = rect.y + rect.height;
  const movesX = name.includes('w') || name.includes('e');
  const movesY = name.includes('n') || name.includes('s');
  if (name.includes('w')) left = p.x;
  if (name.includes('e')) right = p.x;
  if (name.includes('n')) top = p.y;
  if (name.includes('s')) bottom = p.y;
  if (keepRatio && rect.width > 0 && rect.height > 0) {
    if (movesX && movesY) {
      const scale = Math.max(Math.abs(right - left) / rect.width, Math.abs(bottom - top) / rect.height);
      const across = Math.sign(right - left || 1) * rect.width * scale;
      const down = Math.sign(bottom - top || 1) * rect.height * scale;
      if (name.includes('w')) left = right - across;
      else right = left + across;
      if (name.includes('n')) top = bottom - down;
      else bottom = top + down;
    } else if (movesX) {
      const height = (Math.abs(right - left) / rect.width) * rect.height;
      const middle = rect.y + rect.height / 2;
      top = middle - height / 2;
      bottom = middle + height / 2;
    } else {
      const width = (Math.abs(bottom - top) / rect.height) * rect.width;
      const middle = rect.x + rect.width / 2;
      left = middle - width / 2;
      right = middle + width / 2;
    }
  }
  return { x: Math.min(left, right), y: Math.min(top, bottom), width: Math.abs(right - left), height: Math.abs(bottom - top) };
}

const SNAP = Math.PI / 12; // 15°

// An arrow's end follows the pointer; with snap its direction from the other
// end turns to the nearest multiple of 15°, at the pointer's distance.
function moveArrowEnd(shape, name, p, snap) {
  const other = name === 'from' ? shape.to : shape.from;
  let end = p;
  if (snap) {
    const length = Math.hypot(p.x - other.x, p.y - other.y);
    const angle = Math.round(Math.atan2(p.y - other.y, p.x - other.x) / SNAP) * SNAP;
    end = { x: other.x + length * Math.cos(angle), y: other.y + length * Math.sin(angle) };
  }
  return { ...shape, [name]: end };
}

function scalePoints(points, from, to) {
  const sx = from.width === 0 ? 1 : to.width / from.width;
  const sy = from.height === 0 ? 1 : to.height / from.height;
  return points.map((p) => ({ x: to.x + (p.x - from.x) * sx, y: to.y + (p.y - from.y) * sy }));
}

const SMALLEST_TEXT = 4;

// The shape after handle `name` is dragged to p; measure as for shapeBounds.
// keepRatio is Shift: proportions for rectangles and strokes, 15° steps for
// an arrow. Text always keeps its proportions, since its size is one number.
export function resizeShape(shape, name, p, keepRatio, measure) {
  if (shape.kind === 'arrow') return moveArrowEnd(shape, name, p, keepRatio);
  const bounds = shapeBounds(shape, measure);
  if (shape.kind === 'text') {
    const rect = resizeRect(bounds, name, p, true);
    const size = Math.max(SMALLEST_TEXT, shape.size * (rect.height / bounds.height));
    const width = bounds.width * (size / shape.size);
    const x = name.includes('w') ? bounds.x + bounds.width - width : bounds.x;
    const y = name.includes('n') ? bounds.y + bounds.height - size : bounds.y;
    return { ...shape, size, at: { x, y } };
  }
  const rect = resizeRect(bounds, name, p, keepRatio);
  if (shape.kind === 'pen' || shape.kind === 'marker') return { ...shape, points: scalePoints(shape.points, bounds, rect) };
  return { ...shape, from: { x: rect.x, y: rect.y }, to: { x: rect.x + rect.width, y: rect.y + rect.height } };
}

export function recolourShape(shape, color) {
  return shape.kind === 'blur' ? shape : { ...shape, color };
}

// A new line width; text takes the size that goes with it.
export function restrokeShape(shape, width, textSizeFor) {
  if (shape.kind === 'blur') return shape;
  if (shape.kind === 'text') return { ...shape, size: textSizeFor(width) };
  return { ...shape, width };
}
