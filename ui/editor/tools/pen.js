import { beginPolyline, extendPolyline, tracePolyline } from './polyline.js';

export default {
  id: 'pen',
  label: 'Pen',
  tooltip: 'Pen: draw freely',
  key: 'p',
  kind: 'pen',
  begin: beginPolyline('pen'),
  extend: extendPolyline,
  finish: (pending) => ({ type: 'shape', shape: pending }),
  draw(g, shape) {
    g.strokeStyle = shape.color;
    g.lineWidth = shape.width;
    g.lineCap = 'round';
    g.lineJoin = 'round';
    tracePolyline(g, shape.points);
    g.stroke();
  },
};
