// Which step a press picks: the topmost one under the pointer. Lines are hit
// within max(4, their width) pixels; filled shapes (blur, step markers) and
// text boxes anywhere inside. The watermark lies above every shape, so it is
// tried first; repeated stamps cover the whole picture and are not picked.
import { arrowGeometry } from './arrow-geometry.js';
import {
  insideRect, insideTriangle, toEllipseOutline, toPolyline, toRectOutline, toSegment,
} from './distance.js';
import { numberRadius, spanRect, textRect } from './shape-bounds.js';

const lineReach = (width) => Math.max(4, width);

// measure(shape) → the width of a text shape in picture pixels.
export function hitShape(shape, p, measure) {
  switch (shape.kind) {
    case 'arrow': {
      if (toSegment(p, shape.from, shape.to) <= lineReach(shape.width)) return true;
      const geometry = arrowGeometry(shape.from, shape.to, shape.width);
      return geometry !== null && insideTriangle(p, geometry.head);
    }
    case 'box':
      return toRectOutline(p, spanRect(shape.from, shape.to)) <= lineReach(shape.width);
    case 'ellipse':
      return toEllipseOutline(p, spanRect(shape.from, shape.to)) <= lineReach(shape.width);
    case 'blur':
      return insideRect(p, spanRect(shape.from, shape.to));
    case 'pen':
      return toPolyline(p, shape.points) <= lineReach(shape.width);
    // Drawn seven times as wide: its half width is what shows around the line.
    case 'marker':
      return toPolyline(p, shape.points) <= lineReach((7 * shape.width) / 2);
    case 'text':
      return insideRect(p, textRect(shape, measure));
    case 'number':
      return Math.hypot(p.x - shape.at.x, p.y - shape.at.y) <= numberRadius(shape);
    default:
      return false;
  }
}

// context: { measure(shape), watermarkRects(step) → rectangles where it is drawn }
// → the id of the picked step, or null.
export function pickStep(steps, p, context) {
  const watermark = steps.find((step) => step.type === 'watermark');
  if (watermark && watermark.place !== 'repeated' && context.watermarkRects(watermark).some((r) => insideRect(p, r))) {
    return watermark.id;
  }
  for (let i = steps.length - 1; i >= 0; i -= 1) {
    const step = steps[i];
    if (step.type === 'shape' && hitShape(step.shape, p, context.measure)) return step.id;
  }
  return null;
}
