// The selected step and the gestures on it: a press picks the topmost step
// under the pointer, a drag on its body moves it, a drag on a handle resizes
// it, and the last trim is re-dragged by its edges. Every gesture and every
// key is one step of history.
import { WATERMARK_ID } from './logic/edit-steps.js';
import { handleAt, shapeHandles, trimHandleAt } from './logic/handles.js';
import { pickStep } from './logic/hit-test.js';
import { markerNumbers } from './logic/marker-numbers.js';
import { normalisedRect } from './logic/rectangle.js';
import { moveShape, recolourShape, resizeRect, resizeShape, restrokeShape } from './logic/shape-edit.js';
import { viewArea } from './logic/view-area.js';

const TWO_POINT = new Set(['box', 'ellipse', 'blur']);

function lastCrop(steps) {
  for (let i = steps.length - 1; i >= 0; i -= 1) if (steps[i].type === 'crop') return steps[i];
  return null;
}

// A resize that would leave a frame too thin to draw keeps the last good one.
function drawable(shape, full) {
  return !TWO_POINT.has(shape.kind) || normalisedRect(shape.from, shape.to, full) !== null;
}

// deps: { edit, full, measure(shape), watermarkRects(step), handleReach() (picture
// pixels), textSizeFor(width) }
export function createSelection(deps) {
  const { edit, full, measure } = deps;
  let selected = null;
  let gesture = null;

  const current = () => (selected === null ? null : edit.find(selected));

  function beginLift(step, kind, extra) {
    edit.begin();
    gesture = {
      kind, id: step.id, original: step, numbers: markerNumbers(edit.steps),
      base: edit.steps.filter((each) => each.id !== step.id), ...extra,
    };
  }

  function beginTrim(step, handle) {
    const base = edit.steps.filter((each) => each.id !== step.id);
    gesture = { kind: 'trim', id: step.id, handle, base, outer: viewArea(base, full), area: step.area, pending: null };
  }

  function watermarkCentre(step) {
    const [rect] = deps.watermarkRects(step);
    return rect ? { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 } : null;
  }

  // Starts what a press at p does with the selection; false when it is on nothing.
  function press(p) {
    const chosen = current();
    const reach = deps.handleReach();
    if (chosen?.type === 'shape') {
      const handle = handleAt(shapeHandles(chosen.shape, measure), p, reach);
      if (handle !== null) {
        beginLift(chosen, 'resize', { handle });
        return true;
      }
    }
    const picked = pickStep(edit.steps, p, deps);
    if (picked !== null) {
      selected = picked;
      const step = edit.find(picked);
      if (step.type === 'watermark') beginLift(step, 'watermark', { start: p, centre: watermarkCentre(step) });
      else beginLift(step, 'move', { start: p });
      return true;
    }
    const trim = lastCrop(edit.steps);
    const handle = trim === null ? null : trimHandleAt(trim.area, p, reach);
    if (handle !== null) {
      selected = trim.id;
      beginTrim(trim, handle);
      return true;
    }
    selected = null;
    return false;
  }

  function move(p, keepRatio) {
    if (gesture === null) return;
    const { original } = gesture;
    const still = p.x === gesture.start?.x && p.y === gesture.start?.y;
    if (still && !gesture.moved) return; // a click to pick is no edit
    gesture.moved = true;
    if (gesture.kind === 'move') {
      edit.replace(gesture.id, { ...original, shape: moveShape(original.shape, p.x - gesture.start.x, p.y - gesture.start.y) });
    } else if (gesture.kind === 'resize') {
      const shape = resizeShape(original.shape, gesture.handle, p, keepRatio, measure);
      if (drawable(shape, full)) edit.replace(gesture.id, { ...original, shape });
    } else if (gesture.kind === 'watermark' && gesture.centre !== null) {
      edit.placeWatermark({ x: gesture.centre.x + p.x - gesture.start.x, y: gesture.centre.y + p.y - gesture.start.y });
    } else if (gesture.kind === 'trim') {
      const rect = resizeRect(gesture.area, gesture.handle, p, keepRatio);
      gesture.pending = { kind: 'crop', from: { x: rect.x, y: rect.y }, to: { x: rect.x + rect.width, y: rect.y + rect.height } };
    }
  }

  function release() {
    if (gesture === null) return;
    if (gesture.kind === 'trim') {
      const area = gesture.pending && normalisedRect(gesture.pending.from, gesture.pending.to, gesture.outer);
      if (area) edit.replace(gesture.id, { type: 'crop', area });
    } else {
      edit.end();
    }
    gesture = null;
  }

  function abandon() {
    if (gesture !== null && gesture.kind !== 'trim') edit.abandon();
    gesture = null;
  }

  // A change of the selected shape made at once (keys, swatches, thickness): one step.
  function reshape(change) {
    const step = current();
    if (step?.type !== 'shape') return false;
    const shape = change(step.shape);
    if (shape === step.shape) return false;
    edit.replace(step.id, { ...step, shape });
    return true;
  }

  return {
    get id() { return current() === null ? null : selected; },
    get step() { return current(); },
    get dragging() { return gesture !== null; },
    // What the frame shows during a gesture: the list without the step in hand,
    // and that step (or the trim) drawn over it.
    get shown() {
      if (gesture === null) return null;
      if (gesture.kind === 'trim') return { steps: gesture.base, pending: gesture.pending, lifted: null, numbers: null };
      return { steps: gesture.base, pending: null, lifted: edit.find(gesture.id), numbers: gesture.numbers };
    },
    select(id) { selected = id; },
    clear() { selected = null; },
    press,
    move,
    release,
    abandon,
    nudge(dx, dy) {
      const step = current();
      if (step?.type === 'watermark') {
        const centre = watermarkCentre(step);
        if (centre) edit.placeWatermark({ x: centre.x + dx, y: centre.y + dy });
        return centre !== null;
      }
      return reshape((shape) => moveShape(shape, dx, dy));
    },
    // The watermark keeps its own ways: it is picked only to be moved, and
    // "Remove watermark" takes it away.
    remove() {
      const step = current();
      if (step === null || step.id === WATERMARK_ID) return false;
      edit.replace(step.id, null);
      selected = null;
      return true;
    },
    recolour: (color) => reshape((shape) => (shape.color === color ? shape : recolourShape(shape, color))),
    restroke: (width) => reshape((shape) => {
      const unchanged = shape.kind === 'text' ? shape.size === deps.textSizeFor(width) : shape.width === width;
      return unchanged ? shape : restrokeShape(shape, width, deps.textSizeFor);
    }),
  };
}
