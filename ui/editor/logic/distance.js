// Distances from a point to the lines the shapes are drawn along, in picture pixels.

export function toSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function toPolyline(p, points) {
  if (points.length === 1) return Math.hypot(p.x - points[0].x, p.y - points[0].y);
  let nearest = Infinity;
  for (let i = 1; i < points.length; i += 1) nearest = Math.min(nearest, toSegment(p, points[i - 1], points[i]));
  return nearest;
}

// To the outline of a rectangle, from inside or outside.
export function toRectOutline(p, r) {
  const left = r.x;
  const right = r.x + r.width;
  const top = r.y;
  const bottom = r.y + r.height;
  const inside = p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
  if (inside) return Math.min(p.x - left, right - p.x, p.y - top, bottom - p.y);
  const dx = Math.max(left - p.x, 0, p.x - right);
  const dy = Math.max(top - p.y, 0, p.y - bottom);
  return Math.hypot(dx, dy);
}

// To the outline of the ellipse inside a rectangle, measured along the ray
// from its centre: exact on the axes, a little long between them, which only
// makes the outline slightly easier to hit there.
export function toEllipseOutline(p, r) {
  const rx = r.width / 2;
  const ry = r.height / 2;
  const dx = p.x - (r.x + rx);
  const dy = p.y - (r.y + ry);
  if (rx === 0 || ry === 0) return toRectOutline(p, r);
  const scaled = Math.hypot(dx / rx, dy / ry);
  if (scaled === 0) return Math.min(rx, ry);
  return Math.hypot(dx, dy) * Math.abs(1 - 1 / scaled);
}

export function insideRect(p, r) {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

export function insideTriangle(p, [a, b, c]) {
  const side = (u, v) => (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
  const s1 = side(a, b);
  const s2 = side(b, c);
  const s3 = side(c, a);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}
