import { arrowGeometry, arrowLength } from '../logic/arrow-geometry.js';
import { beginTwoPoint, extendTwoPoint } from './two-point.js';

export default {
  id: 'arrow',
  label: 'Arrow',
  tooltip: 'Arrow: drag from tail to tip',
  key: 'a',
  kind: 'arrow',
  begin: beginTwoPoint('arrow'),
  extend: extendTwoPoint,
  // Shorter than its own head would be a blob, not an arrow.
  finish(pending, scene) {
    return arrowLength(pending.from, pending.to) >= 2 * scene.strokeWidth ? { type: 'shape', shape: pending } : null;
  },
  draw(g, shape) {
    const geometry = arrowGeometry(shape.from, shape.to, shape.width);
    if (geometry === null) return;
    g.strokeStyle = shape.color;
    g.fillStyle = shape.color;
    g.lineWidth = shape.width;
    g.lineCap = 'round';
    g.lineJoin = 'round';
    g.beginPath();
    g.moveTo(shape.from.x, shape.from.y);
    g.lineTo(geometry.shaftEnd.x, geometry.shaftEnd.y);
    g.stroke();
    const [tip, left, right] = geometry.head;
    g.beginPath();
    g.moveTo(tip.x, tip.y);
    g.lineTo(left.x, left.y);
    g.lineTo(right.x, right.y);
    g.closePath();
    g.fill();
  },
};
