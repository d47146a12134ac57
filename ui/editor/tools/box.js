import { normalisedRect } from '../logic/rectangle.js';
import { framedShape } from './two-point.js';

export default {
  id: 'box',
  label: 'Box',
  tooltip: 'Box: drag a frame around something',
  key: 'b',
  ...framedShape('box'),
  draw(g, shape, scene) {
    const rect = normalisedRect(shape.from, shape.to, scene.full);
    if (rect === null) return;
    g.strokeStyle = shape.color;
    g.lineWidth = shape.width;
    g.lineJoin = 'round';
    g.strokeRect(rect.x, rect.y, rect.width, rect.height);
  },
};
