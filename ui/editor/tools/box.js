import { normalisedRect } from '../logic/rectangle.js';
import { beginTwoPoint, extendTwoPoint } from './two-point.js';

export default {
  id: 'box',
  label: 'Box',
  tooltip: 'Box: drag a frame around something',
  key: 'b',
  kind: 'box',
  begin: beginTwoPoint('box'),
  extend: extendTwoPoint,
  finish(pending, scene) {
    return normalisedRect(pending.from, pending.to, scene.full) ? { type: 'shape', shape: pending } : null;
  },
  draw(g, shape, scene) {
    const rect = normalisedRect(shape.from, shape.to, scene.full);
    if (rect === null) return;
    g.strokeStyle = shape.color;
    g.lineWidth = shape.width;
    g.lineJoin = 'round';
    g.strokeRect(rect.x, rect.y, rect.width, rect.height);
  },
};
