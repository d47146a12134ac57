// Shapes made by dragging from one point to another (arrow, box, blur, trim).

export function beginTwoPoint(kind) {
  return (point, style) => ({ kind, color: style.color, width: style.width, from: point, to: point });
}

export function extendTwoPoint(pending, point) {
  pending.to = point;
}
