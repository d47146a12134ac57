import { normalisedRect } from '../logic/rectangle.js';
import { beginTwoPoint, extendTwoPoint } from './two-point.js';

// A trim is clamped into the view of its time, so trims nest and undoing one
// brings back the one before.
export default {
  id: 'crop',
  label: 'Trim',
  tooltip: 'Trim: drag over the part to keep',
  key: 'c',
  kind: 'crop',
  begin: beginTwoPoint('crop'),
  extend: extendTwoPoint,
  finish(pending, scene) {
    const area = normalisedRect(pending.from, pending.to, scene.view);
    return area ? { type: 'crop', area } : null;
  },
  drawPending(g, pending, scene) {
    const keep = normalisedRect(pending.from, pending.to, scene.view);
    if (keep === null) return;
    const { view } = scene;
    g.beginPath();
    g.rect(view.x, view.y, view.width, view.height);
    g.rect(keep.x, keep.y, keep.width, keep.height);
    g.fillStyle = 'rgba(0, 0, 0, 0.5)';
    g.fill('evenodd');
    g.strokeStyle = '#ffffff';
    g.lineWidth = Math.max(1, scene.strokeWidth / 3);
    g.strokeRect(keep.x, keep.y, keep.width, keep.height);
  },
};
