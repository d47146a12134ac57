// The selection as the user sees it: a dashed outline around the step and its
// handles, drawn over the frame but never into the exported picture. Sizes are
// in screen pixels, whatever the scale the canvas is shown at.
import { rectHandles, shapeHandles } from './logic/handles.js';
import { shapeBounds } from './logic/shape-bounds.js';

const HANDLE_SIZE = 8;
const GAP = 3;

function outlineOf(step, context) {
  if (step.type === 'crop') return step.area;
  if (step.type === 'watermark') return context.watermarkRects(step)[0] ?? null;
  const bounds = shapeBounds(step.shape, context.measure);
  const pad = (step.shape.kind === 'marker' ? 3.5 * step.shape.width : (step.shape.width ?? 0) / 2);
  return { x: bounds.x - pad, y: bounds.y - pad, width: bounds.width + 2 * pad, height: bounds.height + 2 * pad };
}

function handlesOf(step, context) {
  if (step.type === 'crop') return rectHandles(step.area);
  if (step.type === 'watermark') return [];
  return shapeHandles(step.shape, context.measure);
}

// context: { view, accent, measure, watermarkRects, pixel (picture pixels per screen pixel) }
export function drawSelection(g, step, context) {
  const outline = outlineOf(step, context);
  if (outline === null) return;
  const px = context.pixel;
  // A trim's outline is the canvas's own edge, so it is drawn just inside it.
  const gap = (step.type === 'crop' ? -GAP : GAP) * px;
  g.save();
  g.setTransform(1, 0, 0, 1, -context.view.x, -context.view.y);
  const x = outline.x - gap;
  const y = outline.y - gap;
  const width = outline.width + 2 * gap;
  const height = outline.height + 2 * gap;
  g.lineWidth = px;
  g.strokeStyle = '#ffffff';
  g.strokeRect(x, y, width, height);
  g.setLineDash([4 * px, 3 * px]);
  g.strokeStyle = context.accent;
  g.strokeRect(x, y, width, height);
  g.setLineDash([]);
  const size = HANDLE_SIZE * px;
  g.lineWidth = 1.5 * px;
  for (const handle of handlesOf(step, context)) {
    g.fillStyle = '#ffffff';
    g.fillRect(handle.x - size / 2, handle.y - size / 2, size, size);
    g.strokeRect(handle.x - size / 2, handle.y - size / 2, size, size);
  }
  g.restore();
}

export const HANDLE_REACH = HANDLE_SIZE;
