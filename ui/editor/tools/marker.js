import { beginPolyline, extendPolyline, tracePolyline } from './polyline.js';

// One stroke of the whole path, so where the line crosses itself it does not get darker.
export default {
  id: 'marker',
  label: 'Highlight',
  tooltip: 'Highlighter: see-through marker',
  key: 'h',
  kind: 'marker',
  begin: beginPolyline('marker'),
  extend: extendPolyline,
  finish: (pending) => ({ type: 'shape', shape: pending }),
  draw(g, shape) {
    g.globalAlpha = 0.4;
    g.strokeStyle = shape.color;
    g.lineWidth = 7 * shape.width;
    g.lineCap = 'butt';
    g.lineJoin = 'round';
    tracePolyline(g, shape.points);
    g.stroke();
  },
};
