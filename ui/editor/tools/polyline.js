// Free lines through every point the pointer passed (pen, highlighter).

export function beginPolyline(kind) {
  return (point, style) => ({ kind, color: style.color, width: style.width, points: [point] });
}

export function extendPolyline(pending, point) {
  pending.points.push(point);
}

export function tracePolyline(g, points) {
  g.beginPath();
  g.moveTo(points[0].x, points[0].y);
  // A lone point still needs a segment for the round cap to show as a dot.
  if (points.length === 1) g.lineTo(points[0].x + 0.01, points[0].y);
  for (let i = 1; i < points.length; i += 1) g.lineTo(points[i].x, points[i].y);
}
