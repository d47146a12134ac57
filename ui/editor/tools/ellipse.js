import { normalisedRect } from '../logic/rectangle.js';
import { framedShape } from './two-point.js';

// Drawn like the box: inside the dragged rectangle, with the same stroke.
export default {
  id: 'ellipse',
  label: 'Ellipse',
  tooltip: 'Ellipse: drag an oval around something',
  key: 'e',
  ...framedShape('ellipse'),
  draw(g, shape, scene) {
    const rect = normalisedRect(shape.from, shape.to, scene.full);
    if (rect === null) return;
    g.strokeStyle = shape.color;
    g.lineWidth = shape.width;
    g.beginPath();
    g.ellipse(rect.x + rect.width / 2, rect.y + rect.height / 2, rect.width / 2, rect.height / 2, 0, 0, 2 * Math.PI);
    g.stroke();
  },
};
