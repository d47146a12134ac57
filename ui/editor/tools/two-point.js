// Shapes made by dragging from one point to another (arrow, box, ellipse, blur, trim).
import { normalisedRect } from '../logic/rectangle.js';

export function beginTwoPoint(kind) {
  return (point, style) => ({ kind, color: style.color, width: style.width, from: point, to: point });
}

export function extendTwoPoint(pending, point) {
  pending.to = point;
}

// What a shape drawn inside the dragged rectangle (box, ellipse, blur) shares:
// it becomes a step when that rectangle, clamped to the picture, is at least 4 × 4.
export function framedShape(kind) {
  return {
    kind,
    begin: beginTwoPoint(kind),
    extend: extendTwoPoint,
    finish(pending, scene) {
      return normalisedRect(pending.from, pending.to, scene.full) ? { type: 'shape', shape: pending } : null;
    },
  };
}
