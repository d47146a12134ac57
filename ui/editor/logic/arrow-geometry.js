// The shaft stops short of the tip so that its round cap hides under the head
// instead of poking through the point.
const HEAD_SPREAD = 0.45;

export function arrowGeometry(from, to, width) {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const length = Math.hypot(dx, dy);
  if (length < 1) return null;
  const angle = Math.atan2(dy, dx);
  const head = Math.min(width * 4.5, length * 0.6);
  const back = (spread) => ({
    x: to.x - head * Math.cos(angle + spread),
    y: to.y - head * Math.sin(angle + spread),
  });
  return {
    shaftEnd: { x: to.x - 0.8 * head * Math.cos(angle), y: to.y - 0.8 * head * Math.sin(angle) },
    head: [{ x: to.x, y: to.y }, back(-HEAD_SPREAD), back(HEAD_SPREAD)],
  };
}

export function arrowLength(from, to) {
  return Math.hypot(to.x - from.x, to.y - from.y);
}
